// The small helpers every command area shares: one server command with its reply kept, optional
// values as JSON, saturating number conversions, the wall clock, a call's collection target and
// the profiler-level command.
#pragma once

#include "dispatch.h"
#include "error.h"
#include "platform/mongo/bson.h"
#include "platform/mongo/client_pool.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvendix::commands {

// One server command's outcome, with what a failure needs to be reported: the driver's error and
// the server's reply.
struct CommandOutcome {
  bool ok = false;
  bson_error_t error{};
  std::unique_ptr<mongo::Reply> reply = std::make_unique<mongo::Reply>();

  const bson_t& doc() const { return **reply; }
  AppError app_error() const { return AppError::from(error, reply->ptr()); }
  // The server answered with an error code (not a network or selection failure).
  bool server_error() const { return !ok && error.domain == MONGOC_ERROR_SERVER; }
  // The server's own message, whole (the driver's copy may be cut).
  std::string server_message() const;
};

// Runs `cmd` in database `db` on a client leased from `pool`. A reply with a write-concern error
// is a failure (the driver's generic command call lets it pass as a success): the server applied
// the command but could not make it as durable as asked. Blocking: run it on the blocking pool.
CommandOutcome run_command(mongo::ClientPool& pool, std::string_view db, const bson_t& cmd);
// The same with the server's reply taken as it comes, a write-concern error left in a successful
// reply: for a command the user types, whose reply is shown whole.
CommandOutcome run_raw_command(mongo::ClientPool& pool, std::string_view db, const bson_t& cmd);

// {hello: 1} on "admin", or {isMaster: 1} when the server knows the handshake only by that older
// name (servers before MongoDB 4.4 answer CommandNotFound). Blocking.
CommandOutcome run_hello(mongo::ClientPool& pool);

// A present value as JSON, an absent one as null.
template <class T>
boost::json::value or_null(const std::optional<T>& v) {
  return v ? boost::json::value(*v) : boost::json::value(nullptr);
}

// A double as an integer of type I, clamped to I's range; NaN gives 0, fractions are cut toward
// zero.
template <std::integral I>
I saturate(double d) {
  if (std::isnan(d)) return 0;
  // The bounds as doubles: max rounds up to 2^(bits-1) for 64 bits, so compare with >=.
  constexpr double hi = double(std::numeric_limits<I>::max());
  constexpr double lo = double(std::numeric_limits<I>::min());
  if (d >= hi) return std::numeric_limits<I>::max();
  if (d <= lo) return std::numeric_limits<I>::min();
  return static_cast<I>(d);
}
inline std::int64_t saturate_i64(double d) { return saturate<std::int64_t>(d); }
inline std::int32_t saturate_i32(double d) { return saturate<std::int32_t>(d); }

// The server-side time limit (maxTimeMS) of every metadata command the program sends on its own
// (index listings, statistics, explains, monitoring), and what waits on one allow beyond it
// for the network.
inline constexpr std::int64_t kMetadataTimeLimitMs = 10000;
inline constexpr std::chrono::milliseconds kNetworkMargin{5000};
// Appends {maxTimeMS: kMetadataTimeLimitMs} to a command or to an operation's options.
void append_time_limit(bson_t* cmd);

// Milliseconds since the Unix epoch, by the wall clock.
std::int64_t now_ms();

// The collection a call names: its `connId`, `db` and `coll` arguments, read in that order (a
// missing one ends the call with the dispatcher's text).
struct CollectionTarget {
  std::string conn_id, db, coll;
};
CollectionTarget collection_target(Invocation& in);

// {profile: -1, slowms?, sampleRate?}: reads (nothing given) or sets the slow-operation threshold
// and sample rate without turning the profiler on; run it on "admin".
mongo::Bson profile_command(std::optional<std::int64_t> slow_ms = std::nullopt,
                            std::optional<double> sample_rate = std::nullopt);

}  // namespace orvendix::commands
