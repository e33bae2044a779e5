// Busiest collections from the server's cumulative `top` counters. Pure; the fetch is in fetch.h.
#pragma once

#include <bson/bson.h>
#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvendix::commands::metrics {

struct TopEntry {
  double time = 0;    // cumulative lock time, microseconds
  double reads = 0;   // read-lock operations
  double writes = 0;  // write-lock operations
};
using TopTotals = std::map<std::string, TopEntry, std::less<>>;

struct HotCollection {
  std::string ns;
  double load = 0;  // share of the lock time added by every active namespace
  double reads = 0, writes = 0;  // per second
};

// The "totals" of a top reply; empty when it has none. The server's "note" is skipped.
TopTotals read_top(const bson_t& reply);

// At most ten namespaces that added lock time between `previous` and `current`, `seconds`
// apart, busiest first; admin., local. and config. namespaces and newcomers are left out.
std::vector<HotCollection> derive_hot(const TopTotals& current, const TopTotals& previous, double seconds);

boost::json::value to_json(const std::vector<HotCollection>& hot);

}  // namespace orvendix::commands::metrics
