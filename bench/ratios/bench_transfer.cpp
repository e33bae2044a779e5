// One data-transfer job of the program, run through the real command table against a server, for
// the side-by-side rows of e2e/bench_transfer.py; prints the job's wall time in milliseconds.
//   bench_transfer dump URI DB OUTDIR
//   bench_transfer restore URI DUMPDIR TARGETDB     (the dump's collections, dropped first)
//   bench_transfer export URI DB COLL FILE          (JSON lines, relaxed)
//   bench_transfer import URI DB COLL FILE          (JSON; the collection dropped first)
#include "dispatch.h"
#include "lib.h"
#include "state.h"
#include "support/fake_app.h"

#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

using namespace orvendix;
namespace json = boost::json;

namespace {

class Responder : public desktop::Responder {
 public:
  void resolve(json::value v) override { done_.set_value({true, std::move(v)}); }
  void reject(json::value v) override { done_.set_value({false, std::move(v)}); }
  std::pair<bool, json::value> get() { return done_.get_future().get(); }

 private:
  std::promise<std::pair<bool, json::value>> done_;
};

std::pair<bool, json::value> call(const std::shared_ptr<test_support::FakeApp>& app, const char* name, json::object args) {
  auto responder = std::make_shared<Responder>();
  dispatch(command_table(), app, name, std::move(args), responder);
  return responder->get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_transfer dump|restore|export|import URI ...\n");
    return 2;
  }
  const std::string what = argv[1], uri = argv[2];
  auto state = std::make_shared<AppState>();
  auto app = std::make_shared<test_support::FakeApp>();
  app->manage(state);
  bson_error_t error;
  auto pool = mongo::ClientPool::open(uri, &error);
  if (!pool) return 1;
  state->add_connection("c", ActiveConnection{"bench", uri, pool});

  json::object request{{"connId", "c"}, {"jobId", "bench"}};
  const auto start = std::chrono::steady_clock::now();
  std::pair<bool, json::value> answer;
  if (what == "dump") {
    request["db"] = argv[3];
    request["outDir"] = argv[4];
    answer = call(app, "dump_start", {{"request", request}});
  } else if (what == "restore") {
    auto [ok, entries] = call(app, "restore_inspect", {{"path", argv[3]}});
    if (!ok) return 1;
    json::array items;
    for (auto& e : entries.as_array()) {
      json::object item = e.as_object();
      item["targetDb"] = argv[4];
      item["targetColl"] = e.at("sourceColl");
      items.push_back(item);
    }
    request["items"] = items;
    request["dropFirst"] = true;
    answer = call(app, "restore_start", {{"request", request}});
  } else if (what == "export" && argc >= 6) {
    request["db"] = argv[3];
    request["coll"] = argv[4];
    request["path"] = argv[5];
    request["format"] = "jsonl";
    answer = call(app, "export_collection", {{"request", request}});
  } else if (what == "import" && argc >= 6) {
    request["db"] = argv[3];
    request["coll"] = argv[4];
    request["path"] = argv[5];
    request["format"] = "json";
    request["dropFirst"] = true;
    answer = call(app, "import_file", {{"request", request}});
  } else {
    return 2;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!answer.first) {
    std::fprintf(stderr, "%s\n", json::serialize(answer.second).c_str());
    return 1;
  }
  std::printf("%.1f\n", ms);
  return 0;
}
