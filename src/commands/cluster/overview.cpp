/*
 * Reads server replies into ServerSummary and DbSize and writes those, with the totals, as JSON.
 * The read functions each take one reply and can be left out when its command failed; some fill a
 * field only if an earlier one did not, so the calling order decides which source wins. Missing
 * values stay empty optionals and become JSON null, which keeps an unknown figure distinct from
 * zero. sort_and_total orders the databases by size and sums them in one call.
 */
#include "commands/cluster/overview.h"
#include "commands/total_order.h"

#include "ejson.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <cstring>

namespace orvendix::commands::cluster {

namespace json = boost::json;

namespace {

// A missing key, a value that is not an array and an empty array all give an empty list; elements
// that are not strings are skipped.
std::vector<std::string> text_list(const bson_t& doc, const char* key) {
  std::vector<std::string> out;
  bson_iter_t it, child;
  if (!bson_iter_init_find(&it, &doc, key) || !BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &child)) return out;
  while (bson_iter_next(&child)) {
    if (!BSON_ITER_HOLDS_UTF8(&child)) continue;
    std::uint32_t len = 0;
    const char* s = bson_iter_utf8(&child, &len);
    out.emplace_back(s, len);
  }
  return out;
}

bool flag(const bson_t& doc, const char* key) {
  bson_iter_t it;
  return bson_iter_init_find(&it, &doc, key) && BSON_ITER_HOLDS_BOOL(&it) && bson_iter_bool(&it);
}

// An empty optional becomes an explicit null, so the key is present in the object either way.
json::value opt(const std::optional<double>& v) { return v ? json::value(*v) : json::value(nullptr); }
json::value opt(const std::optional<std::string>& v) { return v ? json::value(*v) : json::value(nullptr); }
json::value list(const std::vector<std::string>& v) {
  json::array a;
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

// Falls back to storage plus indexes when no positive size on disk is known: a size of 0 with 300
// of storage and 50 of indexes counts as 350.
double size_key(const DbSize& d) {
  if (d.size_on_disk > 0) return d.size_on_disk;
  return d.storage_size.value_or(0) + d.index_size.value_or(0);
}

}  // namespace

std::optional<std::string> str_of(const bson_t& doc, std::string_view path) {
  auto it = ejson::get_path(doc, path);
  if (!it || !BSON_ITER_HOLDS_UTF8(&*it)) return std::nullopt;
  std::uint32_t len = 0;
  const char* s = bson_iter_utf8(&*it, &len);
  // An empty string counts as absent, which lets the fallbacks for host and version take effect.
  if (len == 0) return std::nullopt;
  return std::string(s, len);
}

void read_hello(ServerSummary& s, const bson_t& reply) {
  bson_iter_t it;
  // A mongos identifies itself by this msg value. It is tested first, so it takes precedence over
  // setName, whose mere presence marks a replica set member.
  const bool mongos = bson_iter_init_find(&it, &reply, "msg") && BSON_ITER_HOLDS_UTF8(&it) &&
                      std::string_view(bson_iter_utf8(&it, nullptr)) == "isdbgrid";
  if (mongos) s.topology = "mongos";
  else if (bson_iter_init_find(&it, &reply, "setName")) s.topology = "replicaSet";
  else s.topology = "standalone";
  s.me = str_of(reply, "me");
  s.set_name = str_of(reply, "setName");
  s.primary = str_of(reply, "primary");
  s.hosts = text_list(reply, "hosts");
  s.is_writable_primary = flag(reply, "isWritablePrimary");
  s.is_secondary = flag(reply, "secondary");
  s.max_wire_version = ejson::get_path_f64(reply, "maxWireVersion");
}

void read_build_info(ServerSummary& s, const bson_t& reply) {
  s.version = str_of(reply, "version");
  s.git_version = str_of(reply, "gitVersion");
  s.modules = text_list(reply, "modules");
}

void read_server_status(ServerSummary& s, const bson_t& reply) {
  s.host = str_of(reply, "host");
  // The version from buildInfo has precedence; this one serves when that command failed or gave
  // none.
  if (!s.version) s.version = str_of(reply, "version");
  s.process = str_of(reply, "process");
  s.pid = ejson::get_path_f64(reply, "pid");
  s.uptime_secs = ejson::get_path_f64(reply, "uptime");
  s.storage_engine = str_of(reply, "storageEngine.name");
  s.connections_current = ejson::get_path_f64(reply, "connections.current");
  s.connections_available = ejson::get_path_f64(reply, "connections.available");
  s.connections_active = ejson::get_path_f64(reply, "connections.active");
  s.connections_total_created = ejson::get_path_f64(reply, "connections.totalCreated");
  s.resident_mb = ejson::get_path_f64(reply, "mem.resident");
}

void read_host_info(ServerSummary& s, const bson_t& reply) {
  auto name = str_of(reply, "os.name");
  auto version = str_of(reply, "os.version");
  // A name of Linux and a version of 5.4 become "Linux 5.4"; when only one is known it stands
  // alone.
  if (name && version) s.os = *name + " " + *version;
  else if (name) s.os = name;
  else if (version) s.os = version;
  s.cpu_cores = ejson::get_path_f64(reply, "system.numCores");
  s.mem_size_mb = ejson::get_path_f64(reply, "system.memSizeMB");
  if (!s.host) s.host = str_of(reply, "system.hostname");
}

// The last step of the host fallback: the host from serverStatus, then the hostname from hostInfo,
// then the address hello gave as me. It must run after the readers, or it would take the place of
// the better sources.
void finish_server(ServerSummary& s) {
  if (!s.host) s.host = s.me;
}

json::value to_json(const ServerSummary& s) {
  json::object o;
  o.reserve(26);
  o.emplace("topology", s.topology);
  o.emplace("host", opt(s.host));
  o.emplace("me", opt(s.me));
  o.emplace("setName", opt(s.set_name));
  o.emplace("primary", opt(s.primary));
  o.emplace("hosts", list(s.hosts));
  o.emplace("isWritablePrimary", s.is_writable_primary);
  o.emplace("isSecondary", s.is_secondary);
  o.emplace("version", opt(s.version));
  o.emplace("gitVersion", opt(s.git_version));
  o.emplace("modules", list(s.modules));
  o.emplace("process", opt(s.process));
  o.emplace("pid", opt(s.pid));
  o.emplace("uptimeSecs", opt(s.uptime_secs));
  o.emplace("storageEngine", opt(s.storage_engine));
  o.emplace("connectionsCurrent", opt(s.connections_current));
  o.emplace("connectionsAvailable", opt(s.connections_available));
  o.emplace("connectionsActive", opt(s.connections_active));
  o.emplace("connectionsTotalCreated", opt(s.connections_total_created));
  o.emplace("residentMb", opt(s.resident_mb));
  o.emplace("os", opt(s.os));
  o.emplace("cpuCores", opt(s.cpu_cores));
  o.emplace("memSizeMb", opt(s.mem_size_mb));
  o.emplace("maxWireVersion", opt(s.max_wire_version));
  o.emplace("serverStatusError", s.server_status_error);
  return o;
}

// Assigns every figure, so one missing from the reply becomes an empty optional and overwrites any
// earlier value.
void read_db_stats(DbSize& db, const bson_t& reply) {
  db.data_size = ejson::get_path_f64(reply, "dataSize");
  db.storage_size = ejson::get_path_f64(reply, "storageSize");
  db.index_size = ejson::get_path_f64(reply, "indexSize");
  db.collections = ejson::get_path_f64(reply, "collections");
  db.views = ejson::get_path_f64(reply, "views");
  db.objects = ejson::get_path_f64(reply, "objects");
  db.avg_obj_size = ejson::get_path_f64(reply, "avgObjSize");
}

DbTotals sort_and_total(std::vector<DbSize>& dbs) {
  std::stable_sort(dbs.begin(), dbs.end(), [](const DbSize& a, const DbSize& b) {
    // Comparing in both directions separates larger, smaller and tied keys. Sizes of 10 for c, 30
    // for b and 30 for a give the order a, b, c: largest first, ties by name.
    const double ka = size_key(a), kb = size_key(b);
    if (total_greater(ka, kb)) return true;
    if (total_greater(kb, ka)) return false;
    return a.name < b.name;  // std::string compares bytes as unsigned char
  });
  DbTotals t;
  for (const auto& d : dbs) {
    // Sums the same key used for sorting, so a database that reports 0 on disk but 350 of storage
    // and indexes adds 350 here. In the other sums a missing figure counts as zero, so they are
    // lower bounds when some dbStats failed.
    t.size_on_disk += size_key(d);
    t.data_size += d.data_size.value_or(0);
    t.storage_size += d.storage_size.value_or(0);
    t.index_size += d.index_size.value_or(0);
    t.collections += d.collections.value_or(0);
    t.objects += d.objects.value_or(0);
  }
  return t;
}

json::value to_json(const DbSize& d) {
  json::object o;
  o.reserve(11);
  o.emplace("name", d.name);
  // The size as listed, without the fallback of size_key, so the sizes shown may add up to less
  // than the total.
  o.emplace("sizeOnDisk", d.size_on_disk);
  o.emplace("empty", d.empty);
  o.emplace("dataSize", opt(d.data_size));
  o.emplace("storageSize", opt(d.storage_size));
  o.emplace("indexSize", opt(d.index_size));
  o.emplace("collections", opt(d.collections));
  o.emplace("views", opt(d.views));
  o.emplace("objects", opt(d.objects));
  o.emplace("avgObjSize", opt(d.avg_obj_size));
  o.emplace("error", d.error);
  return o;
}

json::value to_json(const DbTotals& t) {
  json::object o;
  o.emplace("sizeOnDisk", t.size_on_disk);
  o.emplace("dataSize", t.data_size);
  o.emplace("storageSize", t.storage_size);
  o.emplace("indexSize", t.index_size);
  o.emplace("collections", t.collections);
  o.emplace("objects", t.objects);
  return o;
}

}  // namespace orvendix::commands::cluster
