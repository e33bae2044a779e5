/*
 * Judges one query from its shape, its logged figures and, when there is one, an explain reply,
 * and gives findings, a verdict and perhaps an index suggestion. analyze first derives flags such
 * as collscan and poor from both sources, then appends findings in a fixed order that the later
 * steps depend on: the covering check needs the suggestion, and the verdict is read from the
 * severities gathered by then. The other functions read the logged figures from JSON and write the
 * results back as JSON.
 */
#include "commands/analyze/advisor.h"

#include "commands/analyze/bson_read.h"
#include "commands/common.h"
#include "commands/analyze/keys.h"
#include "commands/analyze/plan.h"
#include "ejson.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value_to.hpp>

#include <algorithm>
#include <cmath>

namespace orvendix::commands::analyze {

namespace json = boost::json;

// Works on temporaries, so calls can be chained while the finding is moved along; a named Finding
// needs std::move. Giving the same name twice keeps the last value.
Finding Finding::with(std::string_view name, std::string_view value) && {
  params[std::string(name)] = std::string(value);
  return std::move(*this);
}
// Numbers are stored as decimal text, so each parameter reaches the page as a string: 1200 becomes
// "1200".
Finding Finding::with(std::string_view name, std::int64_t value) && {
  return std::move(*this).with(name, std::string_view(std::to_string(value)));
}
Finding Finding::with(std::string_view name, std::uint64_t value) && {
  return std::move(*this).with(name, std::string_view(std::to_string(value)));
}

json::value Finding::to_value() const {
  json::object p;
  for (const auto& [k, v] : params) p[k] = v;
  return json::object{{"code", code}, {"severity", severity}, {"params", std::move(p)}};
}

// `keys` goes out as a string that holds JSON text, not as a nested object.
json::value IndexSuggestion::to_value() const {
  return json::object{{"keys", keys}, {"name", name}, {"existing", or_null(existing)}, {"extends", or_null(extends)}};
}

// The hook that Boost.JSON's try_value_to looks up; a wrong type comes back as an error code
// instead of an exception. Unknown keys are ignored.
json::result<LoggedStats> tag_invoke(json::try_value_to_tag<LoggedStats>, const json::value& v) {
  const auto bad = json::make_error_code(json::error::not_object);
  if (!v.is_object()) return bad;
  LoggedStats s;
  const auto& o = v.get_object();
  // Missing and null figures stay unset, which differs from a logged 0 until analyze reads both as
  // 0.
  for (auto [key, target] : {std::pair{"docsExamined", &s.docs_examined}, std::pair{"keysExamined", &s.keys_examined},
                             std::pair{"nreturned", &s.nreturned}}) {
    if (const auto* x = o.if_contains(key); x && !x->is_null()) {
      if (!x->is_number()) return json::make_error_code(json::error::not_number);
      *target = x->to_number<double>();
    }
  }
  if (const auto* x = o.if_contains("planSummary"); x && !x->is_null()) {
    if (!x->is_string()) return json::make_error_code(json::error::not_string);
    s.plan_summary = std::string(x->get_string());
  }
  // Null is refused here, unlike for the keys above.
  if (const auto* x = o.if_contains("hasSortStage")) {
    if (!x->is_bool()) return json::make_error_code(json::error::not_bool);
    s.has_sort_stage = x->get_bool();
  }
  return s;
}

namespace {

// Compares whole stage names, so "SORT" does not match a longer name that contains it.
bool has_stage(const Plan& plan, std::string_view name) {
  return std::find(plan.stages.begin(), plan.stages.end(), name) != plan.stages.end();
}

std::string compact_json(const bson_t& doc) {
  return json::serialize(ejson::bson_to_relaxed(doc));
}

}  // namespace

// `explain_reply` may be null; the plan is then empty, and only the logged summary and figures can
// set the flags below.
Advice analyze(const Shape& shape, const LoggedStats& stats, const bson_t* explain_reply, const IndexList& indexes,
               bool on_view) {
  Predicates preds;
  collect(*shape.filter, preds);
  const Plan plan = explain_reply ? plan_of(*explain_reply) : Plan{};
  const std::string summary = stats.plan_summary.value_or("");
  // Either source is enough, because the summary describes the logged run while the explain reply
  // may show another plan.
  const bool collscan = summary.find("COLLSCAN") != std::string::npos || has_stage(plan, "COLLSCAN");
  const bool id_lookup = summary.find("IDHACK") != std::string::npos || has_stage(plan, "IDHACK") ||
                         has_stage(plan, "EXPRESS_IXSCAN");
  const bool in_memory_sort = stats.has_sort_stage || has_stage(plan, "SORT");
  // Only the plan can show this: an index scan with no FETCH stage means that the documents
  // themselves were not read.
  const bool covered = has_stage(plan, "IXSCAN") && !has_stage(plan, "COLLSCAN") && !has_stage(plan, "FETCH");
  // Missing figures count as 0, which keeps the tests on them quiet.
  const double docs = stats.docs_examined.value_or(0), keys = stats.keys_examined.value_or(0),
               returned = stats.nreturned.value_or(0);
  // 500 documents examined for 20 returned give 25. With nothing returned the examined count
  // itself is the ratio, which avoids dividing by zero and still marks a long fruitless search as
  // poor.
  const double ratio = returned > 0 ? docs / returned : docs;
  const bool poor = collscan || in_memory_sort || ratio > 10;
  // The figures are doubles from JSON and may lie outside the 64-bit range, where a plain cast
  // would be undefined.
  auto n = [](double v) { return saturate_i64(v); };

  Advice out;
  // The first case that fits wins. Without an index name from the plan, the summary's key pattern
  // stands in for it: "IXSCAN { a: 1 }" gives "{ a: 1 }".
  auto& f = out.findings;
  // 1. how the documents were reached
  if (id_lookup)
    f.push_back(Finding("an.idLookup", "good"));
  else if (collscan)
    f.push_back(Finding("an.collscan", "bad").with("docs", n(docs)));
  else if (plan.index_used)
    f.push_back(Finding("an.usesIndex", "info").with("name", *plan.index_used));
  else if (summary.size() > 6 && summary.starts_with("IXSCAN "))
    f.push_back(Finding("an.usesIndex", "info").with("name", std::string_view(summary).substr(7)));
  // 2-5. the figures and the plan
  if (!collscan && !id_lookup && docs > 0 && ratio > 10)
    f.push_back(Finding("an.lowSelectivity", "warn")
                    .with("docs", n(docs))
                    .with("returned", n(returned))
                    .with("ratio", n(std::nearbyint(ratio))));  // ties to even: 10.5 reads 10
  // Many keys but few documents: 500 keys, 20 documents and 20 returned give 25 keys per result
  // and pass 20 <= 40. Beyond twice the returned count the cost lies in the documents, not just in
  // the keys.
  if (returned > 0 && !collscan && keys / returned > 10 && docs <= 2 * returned)
    f.push_back(Finding("an.keysRatio", "warn").with("keys", n(keys)).with("returned", n(returned)));
  if (in_memory_sort) f.push_back(Finding("an.inMemorySort", "warn"));
  if (covered) f.push_back(Finding("an.covered", "good"));
  // 6-13. the query itself
  if (bson_empty(shape.filter.get()) && !shape.sort) f.push_back(Finding("an.noFilter", "warn"));
  // A field gives at most one finding, chosen by its kind of use; other kinds give none.
  for (const auto& [field, use] : preds.fields) {
    if (use.kind == Use::Negation)
      f.push_back(Finding("an.negation", "warn").with("field", field));
    else if (use.kind == Use::Regex)
      f.push_back(Finding(use.case_insensitive ? "an.regexCaseInsensitive" : "an.regexUnanchored", "warn")
                      .with("field", field));
    else if (use.kind == Use::Geo)
      f.push_back(Finding("an.geo", "info").with("field", field));
  }
  if (preds.has_expr) f.push_back(Finding("an.expr", "warn"));
  if (preds.has_or) f.push_back(Finding("an.or", "info"));
  if (preds.has_text) f.push_back(Finding("an.text", "info"));
  // A skip of 999 stays silent, 1000 warns.
  if (shape.skip && *shape.skip > 999) f.push_back(Finding("an.largeSkip", "warn").with("skip", *shape.skip));
  if (!shape.limit && returned >= 1000) f.push_back(Finding("an.largeResult", "info").with("returned", n(returned)));
  if (plan.rejected_plans > 0)
    f.push_back(Finding("an.multiplePlans", "info").with("n", std::uint64_t(plan.rejected_plans)));

  // 14. index advice
  mongo::Bson suggested = esr_index(preds.fields, shape.sort.get());
  // Views are left out because they cannot have indexes of their own.
  if (!id_lookup && !on_view && !bson_empty(suggested.get())) {
    std::optional<std::string> existing, extends;
    std::size_t extends_len = 0;
    const std::size_t want_len = bson_count_keys(suggested.get());
    // `covers` is asked in both directions: an index that already serves the suggestion becomes
    // `existing` (the first one found), and a shorter one that the suggestion continues becomes
    // `extends`. With {a, b, c} suggested, indexes on {a} and then {a, b} leave {a, b}. The
    // built-in _id_ index is passed over for `extends`, as it cannot be replaced.
    for (const auto& [name, keys_doc] : indexes) {
      if (!existing && covers(*keys_doc, *suggested)) existing = name;
      const std::size_t len = bson_count_keys(keys_doc.get());
      // The longest prefix wins; of equally long ones the later.
      if (name != "_id_" && len < want_len && covers(*suggested, *keys_doc) && (!extends || len >= extends_len)) {
        extends = name;
        extends_len = len;
      }
    }
    const std::string text = keys_text(*suggested);
    // Turned off only when a fitting index exists and the query is not poor. With no such index
    // the suggestion is made even for a query that runs well, just without a finding.
    bool produce = true;
    if (existing) {
      // The plan names the index while the summary shows its keys, so each is compared in its own
      // form.
      const bool used = plan.index_used == existing || summary.find("IXSCAN " + text) != std::string::npos;
      if (!poor)
        produce = false;
      else if (used)
        f.push_back(Finding("an.bestIndexUsed", "info").with("name", *existing));
      else
        f.push_back(Finding("an.indexExistsNotUsed", "warn").with("name", *existing));
    } else if (poor) {
      if (extends)
        f.push_back(Finding("an.extendIndex", "warn").with("name", *extends).with("keys", text));
      else
        f.push_back(Finding("an.suggestIndex", "warn").with("keys", text));
    }
    if (produce) out.suggestion = IndexSuggestion{compact_json(*suggested), index_name(*suggested), existing, extends};
  }
  // 15.
  if (preds.has_or && collscan) f.push_back(Finding("an.orNeedsIndexes", "warn"));
  // 16. could the suggested index cover the query?
  if (out.suggestion && shape.projection && !covered) {
    std::vector<std::string> projected;
    std::optional<double> id_value;
    bson_iter_t it;
    bson_iter_init(&it, shape.projection.get());
    while (bson_iter_next(&it)) {
      std::string_view key(bson_iter_key(&it), bson_iter_key_len(&it));
      auto v = ejson::bson_f64(it);
      if (key == "_id") {
        // The first _id entry decides, and a value that is not a number counts as included.
        if (!id_value) id_value = v ? *v : 1.0;
        continue;
      }
      // Only a numeric 0 excludes a field: {a: 1, b: 0} leaves just a.
      if (!(v && *v == 0)) projected.emplace_back(key);
    }
    // The quotes keep field a from matching inside "ab". The empty case needs its own test, since
    // all_of is true for an empty list.
    const bool all_in = !projected.empty() && std::all_of(projected.begin(), projected.end(), [&](const auto& p) {
      return out.suggestion->keys.find('"' + p + '"') != std::string::npos;
    });
    // _id is returned unless it is excluded, so without `_id: 0` the advice is to exclude it
    // first.
    if (all_in) f.push_back(Finding(id_value && *id_value == 0 ? "an.coverable" : "an.coverableExcludeId", "info"));
  }
  // 17.
  auto severe = [](const Finding& x) { return x.severity == "warn" || x.severity == "bad"; };
  // Findings of severity "info" do not stand in the way of this one.
  if (!id_lookup && std::none_of(f.begin(), f.end(), severe)) f.push_back(Finding("an.efficient", "good"));

  // One bad finding outweighs any number of warnings; "info" and "good" leave the verdict at
  // "good".
  const bool any_bad = std::any_of(f.begin(), f.end(), [](const Finding& x) { return x.severity == "bad"; });
  const bool any_warn = std::any_of(f.begin(), f.end(), [](const Finding& x) { return x.severity == "warn"; });
  out.verdict = any_bad ? "bad" : any_warn ? "warn" : "good";
  return out;
}

// The keys are written in every case; a missing suggestion or explain error becomes null.
json::value Analysis::to_value() const {
  json::array stages;
  for (const auto& s : plan_stages) stages.emplace_back(s);
  json::array fs;
  for (const auto& x : findings) fs.push_back(x.to_value());
  return json::object{
      {"op", op},
      {"db", db},
      {"coll", coll},
      {"verdict", verdict},
      {"indexUsed", or_null(index_used)},
      {"indexUsedKeys", index_used_keys},
      {"planStages", std::move(stages)},
      {"docsExamined", or_null(docs_examined)},
      {"keysExamined", or_null(keys_examined)},
      {"returned", or_null(returned)},
      {"findings", std::move(fs)},
      {"suggestion", suggestion ? suggestion->to_value() : json::value(nullptr)},
      {"filter", filter},
      {"sort", sort},
      {"explain", explain},
      {"explainError", explain_error ? explain_error->to_value() : json::value(nullptr)},
  };
}

}  // namespace orvendix::commands::analyze
