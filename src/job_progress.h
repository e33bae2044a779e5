// Progress reports of long jobs: the payload of the window event "job-progress".
#pragma once

#include "platform/desktop/app.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace orvendix {

struct JobProgress {
  std::string job_id;
  std::uint64_t processed = 0;            // documents, or bytes for downloads
  std::optional<std::uint64_t> total;     // when known
  std::uint64_t failed = 0;

  // {"jobId","processed","total" (null when unknown),"failed"}, in that order.
  boost::json::value to_value() const;
};

// Sends "job-progress" to the page; a report that cannot be sent is dropped and the job goes on.
void emit_progress(desktop::App& app, const JobProgress& progress);

}  // namespace orvendix
