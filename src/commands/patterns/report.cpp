/*
 * Flattens the operations of the given monitors into one list, groups them into patterns, and
 * checks proposed indexes against those already on each database. The result is one JSON object
 * with the patterns and a summary per server. Listings come from the list_indexes callback and are
 * reused within one report.
 */
#include "commands/patterns/report.h"

#include "commands/analyze/keys.h"
#include "shell_parser.h"

#include <map>
#include <tuple>

namespace orvendix::commands::patterns {

namespace json = boost::json;

json::value build_report(const std::vector<MonitorView>& monitors, const IndexLister& list_indexes) {
  json::array servers;
  std::vector<Observed> observed;
  for (const auto& m : monitors) {
    servers.push_back(json::object{
        {"connId", m.conn_id},
        {"name", m.name},
        {"slowMs", m.baseline_ms ? json::value(*m.baseline_ms) : json::value(nullptr)},
        {"captureUntilMs", m.capture_until_ms ? json::value(*m.capture_until_ms) : json::value(nullptr)},
        {"observed", std::uint64_t(m.ops.size())},
        {"restoreFailed", m.restore_failure ? m.restore_failure->to_value() : json::value(nullptr)}});
    for (const auto& op : m.ops) observed.push_back({op, m.conn_id, m.name, m.baseline_ms.value_or(100.0)});
  }

  std::vector<QueryPattern> patterns = group(observed);
  // group puts the most expensive patterns first, so the cut drops the cheapest.
  if (patterns.size() > kMaxPatterns) patterns.resize(kMaxPatterns);

  // A failed listing is stored as an empty optional, so several patterns on one collection do not
  // repeat the failing call.
  std::map<std::tuple<std::string, std::string, std::string>, std::optional<analyze::IndexListing>> cache;
  std::size_t checked = 0;
  for (auto& p : patterns) {
    if (!p.suggestion) continue;
    // Only patterns with a proposal count towards the limit; later ones keep theirs unchecked,
    // with no failure flag.
    if (checked++ == kMaxIndexChecks) break;
    // A proposal that does not read back cannot be checked; an empty wanted key would match any
    // index and make the pattern look indexed.
    auto wanted = shell_parser::parse_document(p.suggestion->keys);
    bool on_view = false;
    for (auto& d : p.databases) {
      if (!wanted) {
        d.index_check_failed = true;
        continue;
      }
      auto key = std::make_tuple(d.conn_id, d.db, p.coll);
      auto it = cache.find(key);
      if (it == cache.end()) {
        auto list = list_indexes(d.conn_id, d.db, p.coll);
        // A collection that is not a view yet lists no index at all counts as a failed check.
        if (list && !list->view && list->indexes.empty()) list.reset();
        it = cache.emplace(key, std::move(list)).first;
      }
      if (!it->second) {
        d.index_check_failed = true;
        continue;
      }
      if (it->second->view) {
        on_view = true;
        break;
      }
      for (const auto& [name, keys] : it->second->indexes) {
        if (analyze::covers(*keys, **wanted)) {
          d.existing_index = name;
          break;
        }
      }
    }
    // An index cannot be made on a view, and its pipeline may rename the fields the filter names.
    if (on_view) {
      // Databases handled before the view was met may already hold results, so these are cleared
      // along with the proposal.
      p.suggestion.reset();
      for (auto& d : p.databases) {
        d.existing_index.reset();
        d.index_check_failed = false;
      }
    }
  }

  json::array out;
  for (const auto& p : patterns) out.push_back(p.to_value());
  return json::object{{"patterns", std::move(out)}, {"servers", std::move(servers)}};
}

}  // namespace orvendix::commands::patterns
