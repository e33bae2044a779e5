// Current operations: the currentOp reply read into CurrentOp records (internal threads and
// monitoring commands left out, longest-running first, at most 25), and the killOp command
// built from an operation id the page passes back. Pure; the server calls are in fetch.h.
#pragma once

#include "error.h"
#include "platform/mongo/bson.h"

#include <boost/json/value.hpp>

#include <string>
#include <variant>
#include <vector>

namespace orvendix::commands::metrics {

struct CurrentOp {
  boost::json::value opid;  // relaxed Extended JSON: a number, or "shard:number" through a router
  std::string op, ns;
  double secs_running = 0, microsecs_running = 0;
  std::string client, app_name, desc, plan_summary;
  bool waiting_for_lock = false;
  boost::json::value raw;
};

// The {currentOp: 1[, active: true]} document.
mongo::Bson current_op_command(bool include_idle);

std::vector<CurrentOp> read_ops(const bson_t& reply);

boost::json::value to_json(std::vector<CurrentOp> ops);

// {killOp: 1, op: <opid>}: an integral JSON number becomes an Int64, a string stays a string,
// anything else is read as Extended JSON. A fraction or an integer outside the Int64 range is
// refused (the text of the refusal) rather than turned into some other operation's id; an
// unreadable Extended JSON value gives its AppError.
using KillOpCommand = std::variant<mongo::Bson, std::string, AppError>;
KillOpCommand kill_op_command(const boost::json::value& opid);

}  // namespace orvendix::commands::metrics
