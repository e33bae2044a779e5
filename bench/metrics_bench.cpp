// The performance monitor's CPU work per tick on recorded replies: reading the three fetches'
// replies (and, on scrape ticks, a getLog reply), deriving the sample and the hot collections,
// updating the rings and writing the "perf-tick" payload's JSON; then what the emitting thread
// does to hand that event to the page, for 8 monitors at 250 ms (32 events a second).
#include "commands/metrics/fetch.h"
#include "commands/metrics/tick.h"
#include "platform/desktop/bridge.h"
#include "platform/mongo/bson.h"

#include <benchmark/benchmark.h>
#include <boost/json/serialize.hpp>

#include <string>

namespace {

using namespace orvendix;
using namespace orvendix::commands::metrics;

// Builds server replies as JSON text, parses them to BSON and drives the monitor's tick code with
// them. The status and top replies come in two versions, n = 1 and n = 2, whose counters scale
// with n, so consecutive ticks see different figures. run_ticks times the whole path from reading
// the replies to the payload's text, with or without a log reply. BM_PerfTickDelivery instead
// prepares one payload beforehand and times only its conversion into page text. All replies are
// parsed before the loops start, and text that doesn't parse throws instead of being measured.
mongo::Bson from_json(const std::string& text) {
  bson_error_t error;
  auto d = mongo::bson_from_json(text, &error);
  if (!d) throw std::runtime_error(error.message);
  return d;
}

// A replica-set primary's serverStatus with the sections the monitor reads and the bulk it skips.
mongo::Bson status_reply(int n) {
  std::string metrics = "{";
  // The std::string around the second literal is needed because two plain literals cannot be
  // added. For i = 3 and n = 2 the entry is "m3": {"total": 6, "failed": 0}, with a comma before
  // all but the first.
  for (int i = 0; i < 200; ++i) metrics += (i ? "," : "") + std::string("\"m") + std::to_string(i) + "\": {\"total\": " + std::to_string(i * n) + ", \"failed\": 0}";
  metrics += "}";
  // Only the running totals scale with n; figures such as current connections and memory stay
  // fixed. Between n = 1 and n = 2 insert grows by 1000, which over a 250 ms tick is 4,000 a
  // second.
  return from_json(R"({"host": "db1:27017", "version": "7.0.5", "process": "mongod", "pid": 4242, "uptime": 86400,
      "repl": {"setName": "rs0", "isWritablePrimary": true, "hosts": ["db1:27017", "db2:27017", "db3:27017"]},
      "opcounters": {"insert": )" + std::to_string(1000 * n) + R"(, "query": )" + std::to_string(5000 * n) + R"(,
                     "update": 300, "delete": 20, "getmore": 40, "command": )" + std::to_string(9000 * n) + R"(},
      "connections": {"current": 120, "available": 800, "active": 14, "totalCreated": 9000},
      "network": {"bytesIn": )" + std::to_string(1000000 * n) + R"(, "bytesOut": )" + std::to_string(3000000 * n) + R"(},
      "mem": {"resident": 2048, "virtual": 4096},
      "globalLock": {"currentQueue": {"readers": 1, "writers": 0}, "activeClients": {"readers": 3, "writers": 1}},
      "opLatencies": {"reads": {"latency": )" + std::to_string(1000000 * n) + R"(, "ops": )" + std::to_string(100 * n) + R"(},
                      "writes": {"latency": 5000, "ops": 50}, "commands": {"latency": 9000, "ops": 900}},
      "wiredTiger": {"cache": {"maximum bytes configured": 1073741824, "bytes currently in the cache": 524288000,
                               "tracked dirty bytes in the cache": 1048576}},
      "metrics": {"commands": )" + metrics + R"(}, "ok": 1})");
}

mongo::Bson top_reply(int n) {
  // Starting with the note lets every collection entry begin with a comma. It also puts a plain
  // string among the collection documents, which read_top has to cope with.
  std::string totals = R"({"note": "all times in microseconds")";
  // The growth from n = 1 to n = 2 differs per collection, from 100 for c0 to 6000 for c59, so
  // they have a clear order by time.
  for (int i = 0; i < 60; ++i)
    totals += ",\"shop.c" + std::to_string(i) + "\": {\"total\": {\"time\": " + std::to_string((i + 1) * 100 * n) +
              ", \"count\": 10}, \"readLock\": {\"time\": 1, \"count\": " + std::to_string(i * n) +
              "}, \"writeLock\": {\"time\": 1, \"count\": " + std::to_string(n) + "}}";
  return from_json(R"({"totals": )" + totals + R"(}, "ok": 1})");
}

mongo::Bson ops_reply() {
  std::string ops;
  for (int i = 0; i < 40; ++i)
    ops += (i ? "," : "") + std::string(R"({"opid": )") + std::to_string(1000 + i) + R"(, "desc": "conn)" +
           std::to_string(i) + R"(", "op": "query", "ns": "shop.orders", "active": true, "secs_running": 1,
           "microsecs_running": )" + std::to_string(i * 1000) + R"(, "client": "10.0.0.5:5000", "appName": "api",
           "planSummary": "IXSCAN { status: 1 }", "command": {"find": "orders", "filter": {"status": "open"}}})";
  return from_json(R"({"inprog": [)" + ops + R"(], "ok": 1})");
}

// 1024 log lines, 16 of them slow queries.
mongo::Bson log_reply() {
  std::string lines;
  for (int i = 0; i < 1024; ++i) {
    std::string line;
    if (i % 64 == 0)
      line = R"({"t":{"$date":"2024-05-02T10:15:30.123+00:00"},"s":"I","c":"COMMAND","id":51803,"ctx":"conn7","msg":"Slow query","attr":{"type":"command","ns":"shop.orders","appName":"reporting","command":{"find":"orders","filter":{"status":"open","n":)" +
             std::to_string(i) + R"(},"sort":{"createdAt":-1},"lsid":{"id":1},"$db":"shop"},"planSummary":"COLLSCAN","keysExamined":0,"docsExamined":5000,"hasSortStage":true,"nreturned":20,"queryHash":"8A1B2C3D","remote":"10.0.0.5:51234","durationMillis":140}})";
    else
      line = R"({"t":{"$date":"2024-05-02T10:15:30.123+00:00"},"s":"I","c":"NETWORK","id":22943,"ctx":"listener","msg":"Connection accepted","attr":{"remote":"10.0.0.9:4)" +
             std::to_string(i) + R"(","connectionId":)" + std::to_string(i) + R"(,"connectionCount":12}})";
    // Each log line is a JSON document carried as a string inside the reply, so its quotes and
    // backslashes must be escaped; otherwise the line's first quote would end the string. The
    // lines hold no control characters, so these two cases are enough.
    std::string escaped;
    for (char c : line) {
      if (c == '"' || c == '\\') escaped.push_back('\\');
      escaped.push_back(c);
    }
    lines += (i ? ",\"" : "\"") + escaped + "\"";
  }
  return from_json(R"({"log": [)" + lines + R"(], "totalLinesWritten": 1024, "ok": 1})");
}

void run_ticks(benchmark::State& st, bool scrape) {
  mongo::Bson statuses[2] = {status_reply(1), status_reply(2)};
  mongo::Bson tops[2] = {top_reply(1), top_reply(2)};
  auto ops = ops_reply();
  auto log = log_reply();
  // monitor and state outlive the loop, so each tick works on what the ticks before it left
  // behind.
  PerfMonitor monitor(PerfConfig{});
  monitor.set_baseline_ms(100);
  TickState state;
  // Simulated wall-clock time for read_status, while now is the steady time for finish_tick. Both
  // move on by 250 ms per iteration, so intervals look like real ticks however fast the loop runs.
  // They must advance together.
  std::int64_t t = 1'700'000'000'000;
  std::size_t bytes = 0;
  auto now = std::chrono::steady_clock::now();
  int i = 0;
  for (auto _ : st) {
    // i & 1 alternates between the two versions. f is made anew each time because finish_tick
    // takes it by move, and the reading is part of the measured work.
    TickFetches f{read_status(*statuses[i & 1], t), read_top(*tops[i & 1]), read_ops(*ops), std::nullopt};
    // Without a scrape, slow stays nullopt: no log was read, which is not the same as a log
    // without slow queries.
    if (scrape) f.slow.emplace(read_slow_lines(*log));
    auto payload = state.finish_tick("conn-1", monitor, std::move(f), now);
    auto text = boost::json::serialize(payload);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
    t += 250;
    now += std::chrono::milliseconds(250);
    ++i;
  }
  st.counters["payload_bytes"] = double(bytes);
}

void BM_MonitorTick(benchmark::State& st) { run_ticks(st, false); }
BENCHMARK(BM_MonitorTick);

void BM_MonitorTickWithScrape(benchmark::State& st) { run_ticks(st, true); }
BENCHMARK(BM_MonitorTickWithScrape);

// What the emitting (pool) thread does per event before the GTK thread is involved: the event
// message and its page text (ASCII, UTF-8 checked). The GTK thread then only hands that text
// to the page; 8 monitors at 250 ms send 32 of them a second.
void BM_PerfTickDelivery(benchmark::State& st) {
  mongo::Bson statuses[2] = {status_reply(1), status_reply(2)};
  mongo::Bson tops[2] = {top_reply(1), top_reply(2)};
  auto ops = ops_reply();
  PerfMonitor monitor(PerfConfig{});
  TickState state;
  auto now = std::chrono::steady_clock::now();
  boost::json::value payload;
  // Two ticks are run so that the payload kept is the second one's, which has an earlier tick to
  // compare with. The status times 1000 and 1250 match the 250 ms step of now.
  for (int i = 0; i < 2; ++i) {
    payload = state.finish_tick("conn-1", monitor,
                                TickFetches{read_status(*statuses[i], 1000 + i * 250), read_top(*tops[i]), read_ops(*ops), std::nullopt},
                                now);
    now += std::chrono::milliseconds(250);
  }
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto text = desktop::page_text(desktop::event_message("perf-tick", payload));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  st.counters["message_bytes"] = double(bytes);
  // A fixed figure, 8 monitors * 4 ticks a second, not a measurement. Multiplied by the time per
  // event it gives the load: at 50 microseconds an event, 1.6 ms of each second.
  st.counters["events_per_s_8x250ms"] = 32;
}
BENCHMARK(BM_PerfTickDelivery);

}  // namespace
