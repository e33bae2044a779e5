// The indexes tab's commands and the explains (blocking pool, state "state"): list_indexes,
// create_index, drop_index, set_index_hidden, explain_aggregate; explain_find through
// register_explain_find, which takes the find query model's command builder.
#pragma once

#include "dispatch.h"
#include "error.h"
#include "platform/mongo/bson.h"

#include <boost/json/value.hpp>

#include <functional>
#include <string_view>

namespace orvendix::commands::indexes {

void register_index_commands(CommandTable& table);

// Builds the find command document for collection `coll` from the page's `query` argument (a
// FindQuery): parse failures come back as their "parse." errors, before any server contact.
using FindCommandBuilder = std::function<Result<mongo::Bson>(const boost::json::value& query, std::string_view coll)>;

// Adds explain_find (`connId`, `db`, `coll`, `query`, optional `verbosity`): builds the find
// command with `build`, then explains it on `db`. The query's time limit does not apply.
void register_explain_find(CommandTable& table, FindCommandBuilder build);

}  // namespace orvendix::commands::indexes
