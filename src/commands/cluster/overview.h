// The cluster view's server facts (ServerSummary) and database sizes (DbSize, totals), read from
// server replies. Pure; the server requests are in fetch.h.
#pragma once

#include <bson/bson.h>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvendix::commands::cluster {

// Text at a dotted path: a non-empty BSON string, else none.
std::optional<std::string> str_of(const bson_t& doc, std::string_view path);

struct ServerSummary {
  std::string topology;
  std::optional<std::string> host, me, set_name, primary;
  std::vector<std::string> hosts;
  bool is_writable_primary = false, is_secondary = false;
  std::optional<std::string> version, git_version;
  std::vector<std::string> modules;
  std::optional<std::string> process;
  std::optional<double> pid, uptime_secs;
  std::optional<std::string> storage_engine;
  std::optional<double> connections_current, connections_available, connections_active, connections_total_created;
  std::optional<double> resident_mb;
  std::optional<std::string> os;
  std::optional<double> cpu_cores, mem_size_mb, max_wire_version;
  boost::json::value server_status_error;  // null, or the AppError's JSON form
};

// Each fills in what its reply has; call them in this order, then finish_server.
void read_hello(ServerSummary& s, const bson_t& reply);
void read_build_info(ServerSummary& s, const bson_t& reply);
void read_server_status(ServerSummary& s, const bson_t& reply);
void read_host_info(ServerSummary& s, const bson_t& reply);
void finish_server(ServerSummary& s);

boost::json::value to_json(const ServerSummary& s);

struct DbSize {
  std::string name;
  double size_on_disk = 0;
  bool empty = false;
  std::optional<double> data_size, storage_size, index_size, collections, views, objects, avg_obj_size;
  boost::json::value error;  // null, or the failed dbStats' AppError as JSON
};

// Reads the seven dbStats figures.
void read_db_stats(DbSize& db, const bson_t& reply);

struct DbTotals {
  double size_on_disk = 0, data_size = 0, storage_size = 0, index_size = 0, collections = 0, objects = 0;
};

struct DatabaseSizes {
  std::vector<DbSize> databases;  // in the order their dbStats finished
  std::optional<double> fs_used, fs_total;
  bool names_only = false;
};

// Largest first by size on disk (storage plus index size when that is 0), ties by name byte by
// byte; returns the totals over the list.
DbTotals sort_and_total(std::vector<DbSize>& dbs);

boost::json::value to_json(const DbSize& db);
boost::json::value to_json(const DbTotals& t);

}  // namespace orvendix::commands::cluster
