#include "job_progress.h"

#include <boost/json/object.hpp>

namespace orvendix {

boost::json::value JobProgress::to_value() const {
  boost::json::object o;
  o.emplace("jobId", job_id);
  o.emplace("processed", processed);
  if (total)
    o.emplace("total", *total);
  else
    o.emplace("total", nullptr);
  o.emplace("failed", failed);
  return o;
}

void emit_progress(desktop::App& app, const JobProgress& progress) {
  try {
    app.emit("job-progress", progress.to_value());
  } catch (...) {
    // A lost progress report must not end the job.
  }
}

}  // namespace orvendix
