/*
 * Sends the cluster view's commands and combines their replies into summaries. fetch_overview runs
 * the server facts and the database sizes side by side, and each of these fans out further through
 * run_parallel. Parallel tasks either write to a slot of their own or take a lock. Failures are
 * kept as narrow as possible: one failed command blanks its own fields, one failed dbStats marks
 * its own database. fetch_repl_status instead tries commands in turn, using the error of the first
 * to tell what kind of server answered.
 */
#include "commands/cluster/fetch.h"

#include "ejson.h"
#include "platform/runtime/parallel.h"

#include <mutex>

namespace orvendix::commands::cluster {

namespace {

mongo::Bson one(const char* name) {
  auto cmd = mongo::make_bson();
  BSON_APPEND_INT32(cmd.get(), name, 1);
  return cmd;
}

constexpr std::int32_t kUnauthorized = 13;
constexpr std::int32_t kNoReplicationEnabled = 76;
constexpr std::int32_t kNotYetInitialized = 94;
constexpr std::int32_t kCommandNotFound = 59;

}  // namespace

AppError command_error(const CommandOutcome& failure, std::string_view command) {
  // Codes have meaning only within their error domain, so the failure must come from the server
  // before its number is compared; a driver error could carry the same number.
  if (failure.server_error() && failure.error.code == kUnauthorized)
    return AppError("cluster.unauthorized").with("command", command).detail(failure.server_message());
  return failure.app_error();
}

ServerSummary fetch_server(mongo::ClientPool& pool) {
  mongo::Bson commands[4] = {one("hello"), one("buildInfo"), mongo::make_bson(), one("hostInfo")};
  // The command name has to be the first key. The zeros that follow ask the server to leave out
  // sections that read_server_status does not use.
  BSON_APPEND_INT32(commands[2].get(), "serverStatus", 1);
  BSON_APPEND_INT32(commands[2].get(), "repl", 0);
  BSON_APPEND_INT32(commands[2].get(), "locks", 0);
  BSON_APPEND_INT32(commands[2].get(), "wiredTiger", 0);
  // Starts at 1, so hello is sent without a time limit.
  for (std::size_t i = 1; i < 4; ++i) append_time_limit(commands[i].get());
  CommandOutcome out[4];
  // Each task writes only out[i], so no lock is needed.
  runtime::run_parallel(4, 4, [&](std::size_t i) { out[i] = run_command(pool, "admin", *commands[i]); });

  ServerSummary s;
  // The order of these readers matters: read_server_status sets the version only if buildInfo gave
  // none, read_host_info sets the host only if serverStatus gave none, and finish_server applies
  // the last fallback.
  if (out[0].ok) read_hello(s, out[0].doc());
  if (out[1].ok) read_build_info(s, out[1].doc());
  if (out[2].ok) read_server_status(s, out[2].doc());
  else s.server_status_error = command_error(out[2], "serverStatus").to_value();
  if (out[3].ok) read_host_info(s, out[3].doc());
  finish_server(s);
  return s;
}

Result<DatabaseSizes> fetch_databases(mongo::ClientPool& pool) {
  DatabaseSizes sizes;
  auto full = run_command(pool, "admin", *one("listDatabases"));
  // Points at whichever reply succeeded. names is declared outside the if block so that the
  // pointer stays valid while the list is read.
  const CommandOutcome* listing = &full;
  CommandOutcome names;
  // Any failure of the full listing leads here, not just a missing privilege. The second request
  // asks only for the names of databases the user may access, and its error is the one returned if
  // it fails too.
  if (!full.ok) {
    auto cmd = one("listDatabases");
    BSON_APPEND_BOOL(cmd.get(), "nameOnly", true);
    BSON_APPEND_BOOL(cmd.get(), "authorizedDatabases", true);
    names = run_command(pool, "admin", *cmd);
    if (!names.ok) return names.app_error();
    listing = &names;
    sizes.names_only = true;
  }
  std::vector<DbSize> listed;
  bson_iter_t it, list;
  if (bson_iter_init_find(&it, &listing->doc(), "databases") && BSON_ITER_HOLDS_ARRAY(&it) &&
      bson_iter_recurse(&it, &list)) {
    while (bson_iter_next(&list)) {
      if (!BSON_ITER_HOLDS_DOCUMENT(&list)) continue;
      std::uint32_t len = 0;
      const std::uint8_t* data = nullptr;
      bson_iter_document(&list, &len, &data);
      bson_t entry;
      if (!bson_init_static(&entry, data, len)) continue;
      bson_iter_t f;
      if (!bson_iter_init_find(&f, &entry, "name") || !BSON_ITER_HOLDS_UTF8(&f)) continue;
      DbSize db;
      std::uint32_t name_len = 0;
      const char* name = bson_iter_utf8(&f, &name_len);
      db.name.assign(name, name_len);
      if (!sizes.names_only) {
        db.size_on_disk = ejson::get_path_f64(entry, "sizeOnDisk").value_or(0);
        db.empty = bson_iter_init_find(&f, &entry, "empty") && BSON_ITER_HOLDS_BOOL(&f) && bson_iter_bool(&f);
      }
      listed.push_back(std::move(db));
    }
  }

  // Each finished dbStats joins the list with the file-system figures of its reply, if any.
  std::mutex mutex;
  struct Fs {
    std::optional<double> used, total;
  };
  std::vector<std::optional<Fs>> fs;
  // Databases are appended in order of completion, so the result is unsorted until sort_and_total
  // runs. Each index is handled once, which makes moving from listed[i] sound, and the lock covers
  // only the two appends so that requests still overlap.
  runtime::run_parallel(listed.size(), kDbStatsInFlight, [&](std::size_t i) {
    DbSize db = std::move(listed[i]);
    auto cmd = one("dbStats");
    BSON_APPEND_INT32(cmd.get(), "scale", 1);
    append_time_limit(cmd.get());
    auto out = run_command(pool, db.name, *cmd);
    std::optional<Fs> figures;
    if (out.ok) {
      read_db_stats(db, out.doc());
      bson_iter_t f;
      if (bson_iter_init_find(&f, &out.doc(), "fsTotalSize"))
        figures = Fs{ejson::get_path_f64(out.doc(), "fsUsedSize"), ejson::bson_f64(f)};
    } else {
      // A database whose dbStats failed stays in the list with its name, any listed size, and the
      // error.
      db.error = out.app_error().to_value();
    }
    std::lock_guard lock(mutex);
    sizes.databases.push_back(std::move(db));
    fs.push_back(figures);
  });
  // The figures describe a file system and not a database, so the first set found is taken and
  // nothing is summed.
  for (const auto& f : fs)
    if (f) {
      sizes.fs_used = f->used;
      sizes.fs_total = f->total;
      break;
    }
  return sizes;
}

Overview fetch_overview(mongo::ClientPool& pool, bool include_databases) {
  Overview o;
  if (!include_databases) {
    o.server = fetch_server(pool);
    return o;
  }
  // The two tasks write different members of o, so they need no lock.
  runtime::run_parallel(2, 2, [&](std::size_t i) {
    if (i == 0) o.server = fetch_server(pool);
    else o.databases.emplace(fetch_databases(pool));
  });
  return o;
}

void fetch_shards(mongo::ClientPool& pool, ReplStatus& status) {
  auto shards = run_command(pool, "admin", *one("listShards"));
  if (shards.ok) {
    status.shards = read_shards(shards.doc());
    status.raw = ejson::bson_to_relaxed(shards.doc());
  } else {
    // A failed listShards is recorded in the status, while a failed balancerStatus just leaves
    // balancer_mode unset.
    status.partial_error = command_error(shards, "listShards").to_value();
  }
  auto balancer = run_command(pool, "admin", *one("balancerStatus"));
  if (balancer.ok) status.balancer_mode = str_of(balancer.doc(), "mode");
}

Result<ReplStatus> fetch_repl_status(mongo::ClientPool& pool) {
  auto status = run_command(pool, "admin", *one("replSetGetStatus"));
  if (status.ok) {
    auto config = run_command(pool, "admin", *one("replSetGetConfig"));
    const std::uint8_t* data = nullptr;
    std::uint32_t len = 0;
    bson_iter_t it;
    if (config.ok && bson_iter_init_find(&it, &config.doc(), "config") && BSON_ITER_HOLDS_DOCUMENT(&it))
      bson_iter_document(&it, &len, &data);
    // Read in place (a static bson_t must not be copied: it points into itself).
    bson_t config_doc;
    // config_doc is a view into the reply held by config, so parsing must finish while config is
    // in scope. Without a readable configuration the status is still parsed, with a null pointer
    // in its place.
    const bool have_config = data && bson_init_static(&config_doc, data, len);
    return parse_repl_status(status.doc(), have_config ? &config_doc : nullptr);
  }
  // A failure that did not come from the server has no server code for the comparisons below, so
  // it is returned at once.
  if (!status.server_error()) return command_error(status, "replSetGetStatus");

  auto hello = run_command(pool, "admin", *one("hello"));
  bson_iter_t it;
  // The router check comes before the code checks, so a mongos is recognised whatever code it
  // refused replSetGetStatus with.
  if (hello.ok && bson_iter_init_find(&it, &hello.doc(), "msg") && BSON_ITER_HOLDS_UTF8(&it) &&
      std::string_view(bson_iter_utf8(&it, nullptr)) == "isdbgrid") {
    ReplStatus r;
    r.kind = "mongos";
    fetch_shards(pool, r);
    return r;
  }
  const auto code = std::int32_t(status.error.code);
  // A server that does not know replSetGetStatus at all (MongoDB-compatible servers without
  // replication) is as standalone as one that runs without a replica set.
  if (code == kNoReplicationEnabled || code == kNotYetInitialized || code == kCommandNotFound) {
    ReplStatus r;
    r.kind = code == kNotYetInitialized ? "uninitialized" : "standalone";
    r.message = status.server_message();
    return r;
  }
  return command_error(status, "replSetGetStatus");
}

}  // namespace orvendix::commands::cluster
