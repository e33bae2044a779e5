// Shell output throughput: mongosh printing 20 MB through a session to the page's delivery
// (the channel message and the page text made ready for the GTK thread to hand over),
// beside the same mongosh writing into a plain pseudo-terminal read by a bare loop. The aim is
// at least 0.8 of the bare rate. Needs ORVENDIX_TEST_MONGO_URI and the mongosh of scripts/setup.
#include "commands/shell/session.h"
#include "platform/desktop/bridge.h"
#include "platform/desktop/delivery.h"
#include "platform/pty/pty.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace orvendix;
namespace fs = std::filesystem;

const fs::path kMongosh = fs::path(ORVENDIX_SOURCE_DIR) / ".tools/mongosh/node_modules/.bin/mongosh";
constexpr std::size_t kLines = 20480;  // of 1 KB: 20 MB
const std::string kPrint = "for (let i = 0; i < " + std::to_string(kLines) +
                           "; i++) print('x'.repeat(1023)); print('DONE' + 'MARK')\r";

bool ready(benchmark::State& state) {
  if (!std::getenv("ORVENDIX_TEST_MONGO_URI") || !fs::exists(kMongosh)) {
    state.SkipWithError("needs ORVENDIX_TEST_MONGO_URI and scripts/setup's mongosh");
    return false;
  }
  return true;
}

// Notes the prompt and the end marker in what reaches the page. Both rows report the rate of
// mongosh's own output (20 MB per run), so their times compare directly.
struct Watch {
  std::atomic<bool> prompt{false}, done{false};
  void see(std::string_view text) {
    if (text.find('>') != std::string_view::npos) prompt = true;
    if (text.find("DONEMARK") != std::string_view::npos) done = true;
  }
};

void wait_until(const std::atomic<bool>& flag) {
  while (!flag) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_ShellOutputThroughSession(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    state.PauseTiming();
    Watch watch;
    auto channel = std::make_shared<desktop::PageChannel>("bench", [&watch](std::string message) {
      watch.see(message);  // before it is prepared (and wiped)
      desktop::page_message(std::move(message));
      return true;
    });
    auto shells = std::make_shared<shell::ShellState>();
    shell::LaunchPlan plan{std::getenv("ORVENDIX_TEST_MONGO_URI"), std::nullopt};
    auto id = shells->open(kMongosh, std::move(plan), 200, 50, channel);
    if (!id) {
      state.SkipWithError(id.error().to_string().c_str());
      return;
    }
    wait_until(watch.prompt);
    state.ResumeTiming();
    std::string line = kPrint;
    shells->write(*id, line);
    wait_until(watch.done);
    state.PauseTiming();
    shells->close(*id);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kLines * 1024));
}

void BM_ShellOutputBarePty(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    state.PauseTiming();
    auto spawned = pty::spawn({kMongosh, {std::getenv("ORVENDIX_TEST_MONGO_URI"), "--quiet"}, std::nullopt,
                               {{"TERM", "xterm-256color"}}},
                              {50, 200});
    auto* s = std::get_if<pty::Spawned>(&spawned);
    if (!s) {
      state.SkipWithError("spawn failed");
      return;
    }
    std::vector<char> buf(16384);
    Watch watch;
    auto read_some = [&] {
      const ssize_t n = ::read(s->master.get(), buf.data(), buf.size());
      if (n > 0) watch.see(std::string_view(buf.data(), std::size_t(n)));
      return n > 0;
    };
    while (!watch.prompt && read_some()) {}
    state.ResumeTiming();
    ::write(s->master.get(), kPrint.data(), kPrint.size());
    while (!watch.done && read_some()) {}
    state.PauseTiming();
    s->child->signal(SIGHUP);
    while (read_some()) {}
    s->child->wait();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kLines * 1024));
}

BENCHMARK(BM_ShellOutputThroughSession)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShellOutputBarePty)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
