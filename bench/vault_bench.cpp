// Unlocking the vault (read the file, derive, unwrap, open the body) beside one raw Argon2id
// derivation with the same parameters: unlocking should cost at most about 5 % more. And
// connecting to the test server and listing its databases (needs ORVENDIX_TEST_MONGO_URI, as
// scripts/test-env sets it).
#include "commands/connection/connect.h"
#include "platform/mongo/bson.h"
#include "vault/format.h"
#include "vault/manager.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace orvendix;
using namespace orvendix::vault;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Benchmarks do not touch the desktop's Secret Service.
class NoKeyStore final : public KeyStore {
 public:
  // Success holding an empty optional: the store answered and has no key, which is not the same as
  // an error.
  Result<std::optional<SecretBytes>> load() override { return std::optional<SecretBytes>(); }
  Status save(std::span<const std::uint8_t>) override { return ok_status(); }
  Status remove() override { return ok_status(); }
};

// A vault in a temporary directory, filled and left locked, for the benchmarks that unlock it.
struct UnlockSetup {
  // The process id keeps two runs at once out of each other's files. It must stay declared before
  // manager, whose initialiser builds the vault path from it.
  fs::path dir = fs::temp_directory_path() / ("vault-bench-" + std::to_string(::getpid()));
  VaultManager manager = VaultManager::with_kdf(dir / "vault.bin", std::make_unique<NoKeyStore>(), kDefaultKdf);
  UnlockSetup() {
    // Clears what an earlier process with the same id may have left, so that create() starts
    // without a vault file.
    fs::remove_all(dir);
    (void)manager.create("benchmark password", false);
    std::vector<std::pair<std::string, SecretString>> secrets;
    // Counting from 10 keeps the suffix at two digits: i = 0 gives "10" and i = 49 gives "59", so
    // the last group of the id has 12 digits throughout.
    for (int i = 0; i < 50; ++i)
      secrets.emplace_back("00000000-0000-4000-8000-0000000000" + std::to_string(10 + i),
                           SecretString("password-" + std::to_string(i)));
    (void)manager.set_many(std::move(secrets));
    // The first timed unlock has to find the vault locked, as the later ones do.
    manager.lock();
  }
  ~UnlockSetup() { fs::remove_all(dir); }
};

void BM_RawArgon2id(benchmark::State& state) {
  std::array<std::uint8_t, kSaltSize> salt{};
  // DoNotOptimize keeps the unused result, and with it the derivation, from being optimised away.
  for (auto _ : state) benchmark::DoNotOptimize(derive("benchmark password", salt, kDefaultKdf));
}
BENCHMARK(BM_RawArgon2id)->Unit(benchmark::kMillisecond);

void BM_VaultUnlock(benchmark::State& state) {
  // Built before the loop, so creating and filling the vault is not timed.
  UnlockSetup setup;
  for (auto _ : state) {
    if (!setup.manager.unlock("benchmark password", false)) state.SkipWithError("unlock failed");
    // Locking again is needed for the next iteration but is no part of the cost measured, so the
    // timer is stopped around it.
    state.PauseTiming();
    setup.manager.lock();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_VaultUnlock)->Unit(benchmark::kMillisecond);

// Both in alternation, in the same run: overhead_pct is what unlocking costs beyond the raw
// derivation, in per cent of it.
void BM_VaultUnlockOverhead(benchmark::State& state) {
  UnlockSetup setup;
  std::array<std::uint8_t, kSaltSize> salt{};
  Clock::duration raw{}, unlock{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(derive("benchmark password", salt, kDefaultKdf));
    auto t1 = Clock::now();
    if (!setup.manager.unlock("benchmark password", false)) state.SkipWithError("unlock failed");
    auto t2 = Clock::now();
    // Comes after t2, so locking is in neither sum, though it does count in the time the library
    // itself reports for the iteration.
    setup.manager.lock();
    raw += t1 - t0;
    unlock += t2 - t1;
  }
  double raw_ms = std::chrono::duration<double, std::milli>(raw).count() / state.iterations();
  double unlock_ms = std::chrono::duration<double, std::milli>(unlock).count() / state.iterations();
  state.counters["raw_ms"] = raw_ms;
  state.counters["unlock_ms"] = unlock_ms;
  // With 100 ms raw and 104 ms for unlocking this gives (1.04 - 1) * 100 = 4.
  state.counters["overhead_pct"] = (unlock_ms / raw_ms - 1) * 100;
}
BENCHMARK(BM_VaultUnlockOverhead)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ConnectAndListDatabases(benchmark::State& state) {
  const char* uri = std::getenv("ORVENDIX_TEST_MONGO_URI");
  if (!uri) {
    state.SkipWithError("needs ORVENDIX_TEST_MONGO_URI (run inside scripts/test-env)");
    // Leaving before the loop is allowed once SkipWithError has been called.
    return;
  }
  for (auto _ : state) {
    // A client is opened in each iteration, so the time includes connecting as well as the
    // command.
    auto opened = commands::connection::open_client(uri);
    if (!opened) {
      state.SkipWithError("connect failed");
      break;
    }
    mongo::Bson cmd = mongo::make_bson();
    BSON_APPEND_INT32(cmd.get(), "listDatabases", 1);
    mongo::Reply reply;
    bson_error_t error;
    if (!opened->client->lease()->command("admin", *cmd, reply.get(), &error)) state.SkipWithError(error.message);
  }
}
// Only the aggregates of the nine repetitions are printed, since a single run over a network
// varies too much to compare.
BENCHMARK(BM_ConnectAndListDatabases)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
