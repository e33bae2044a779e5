/*
 * Ranks collections by the lock time they gained between two replies of the top command. read_top
 * copies the cumulative figures into a map keyed by namespace, derive_hot compares two such maps,
 * and to_json writes the ranking in the order given. The caller keeps the older map and measures
 * the time between the two.
 */
#include "commands/metrics/top.h"
#include "commands/total_order.h"

#include "ejson.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvendix::commands::metrics {

namespace {

// The dot is part of the prefix, so a database named "administration" is not filtered out.
bool internal_namespace(std::string_view ns) {
  return ns.starts_with("admin.") || ns.starts_with("local.") || ns.starts_with("config.");
}

}  // namespace

TopTotals read_top(const bson_t& reply) {
  TopTotals totals;
  bson_iter_t it, child;
  if (!bson_iter_init_find(&it, &reply, "totals") || !BSON_ITER_HOLDS_DOCUMENT(&it) ||
      !bson_iter_recurse(&it, &child))
    return totals;
  while (bson_iter_next(&child)) {
    std::string_view ns(bson_iter_key(&child), bson_iter_key_len(&child));
    if (ns == "note" || !BSON_ITER_HOLDS_DOCUMENT(&child)) continue;
    std::uint32_t len = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(&child, &len, &data);
    bson_t entry;
    // A view into the reply's memory without a copy; the numbers are read out before the next step
    // of the loop.
    if (!bson_init_static(&entry, data, len)) continue;
    TopEntry e;
    e.time = ejson::get_path_f64(entry, "total.time").value_or(0);
    e.reads = ejson::get_path_f64(entry, "readLock.count").value_or(0);
    e.writes = ejson::get_path_f64(entry, "writeLock.count").value_or(0);
    totals.insert_or_assign(std::string(ns), e);
  }
  return totals;
}

std::vector<HotCollection> derive_hot(const TopTotals& current, const TopTotals& previous, double seconds) {
  struct Kept {
    HotCollection hot;
    double d_time;
  };
  std::vector<Kept> kept;
  double sum = 0;
  for (const auto& [ns, c] : current) {
    if (internal_namespace(ns)) continue;
    auto p = previous.find(ns);
    // Without an earlier figure, the namespace's whole accumulated time would count as gained in
    // this interval.
    if (p == previous.end()) continue;
    const double d_time = c.time - p->second.time;
    // Drops idle namespaces and those whose counter fell; written negated so that NaN is dropped
    // too.
    if (!(d_time > 0)) continue;
    HotCollection h{ns, 0, 0, 0};
    if (seconds > 0) {
      h.reads = std::max((c.reads - p->second.reads) / seconds, 0.0);
      h.writes = std::max((c.writes - p->second.writes) / seconds, 0.0);
    }
    kept.push_back({std::move(h), d_time});
    sum += d_time;
  }
  // Needs the full sum, hence a second pass: gains of 600 and 200 give loads 0.75 and 0.25. The
  // sum includes namespaces cut off below, so the returned loads may add up to less than 1.
  for (auto& k : kept) k.hot.load = sum > 0 ? k.d_time / sum : 0;
  // Stable, so equal loads keep the map's name order and do not swap places between ticks.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return total_greater(a.hot.load, b.hot.load); });
  std::vector<HotCollection> out;
  for (std::size_t i = 0; i < kept.size() && i < 10; ++i) out.push_back(std::move(kept[i].hot));
  return out;
}

boost::json::value to_json(const std::vector<HotCollection>& hot) {
  boost::json::array a;
  a.reserve(hot.size());
  for (const auto& h : hot) {
    boost::json::object o;
    o.emplace("ns", h.ns);
    o.emplace("load", h.load);
    o.emplace("reads", h.reads);
    o.emplace("writes", h.writes);
    a.push_back(std::move(o));
  }
  return a;
}

}  // namespace orvendix::commands::metrics
