/*
 * Connects the page's document commands to the functions that carry them out. Each handler fetches
 * the shared AppState, reads the connection, database and collection through collection_target,
 * then its own arguments, and passes all of them to one function. Arguments are read before that
 * function is called, so a refused argument means the operation never starts. Finds and inserts
 * return their result as JSON text through add_text; the other commands return a Reply.
 */
#include "commands/documents/documents.h"

#include "commands/common.h"
#include "commands/documents/queries.h"
#include "commands/documents/writes.h"
#include "state.h"

#include <optional>

namespace orvendix::commands::documents {

namespace json = boost::json;

namespace {

// An identifier may be any JSON value, null included; only a missing key is refused.
json::value id_arg(Invocation& in) {
  // if_contains tells a null value from a missing key: it gives a pointer to the null in the first
  // case and a null pointer in the second.
  if (const json::value* v = in.args().if_contains("id")) return *v;
  return in.arg<json::value>("id");  // throws the dispatcher's missing-key refusal
}

}  // namespace

void register_document_commands(CommandTable& table) {
  table.add_text("find_documents", Runs::server, [](Invocation& in) -> TextReply {
    auto& state = in.state<AppState>("state");
    auto t = collection_target(in);
    auto query = in.arg<FindQuery>("query");
    // The page does not cancel finds; a caller that passes a job id can (cancel_job), which
    // answers at once even while the server holds the reply.
    std::optional<JobScope> job;
    // The job is declared outside this block because its token is used by the find below; it has
    // to live until find_documents has returned.
    if (auto id = in.opt<std::string>("jobId")) {
      job.emplace(state, std::move(*id));
      // Set up before the find starts, since that call blocks this thread until it is done.
      in.answer_on_cancel(job->token());
    }
    // Without a job id the token pointer is null and the find runs without cancellation.
    auto text = find_documents(state, t.conn_id, t.db, t.coll, std::move(query), job ? &job->token() : nullptr);
    if (!text) return std::move(text).error();
    return JsonText{std::move(text).value()};
  });
  table.add("count_documents", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto t = collection_target(in);
    // Optional, unlike the filter of update_many and delete_many: an absent one is passed on as
    // absent.
    auto filter = in.opt<std::string>("filter");
    auto max_time = in.opt<std::uint64_t>("maxTimeMs");
    return count_documents(state, t.conn_id, t.db, t.coll, filter, max_time);
  });
  table.add("distinct_values", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto t = collection_target(in);
    auto field = in.arg<std::string>("field");
    auto filter = in.opt<std::string>("filter");
    return distinct_values(state, t.conn_id, t.db, t.coll, field, filter);
  });
  table.add_text("insert_documents", Runs::server, [](Invocation& in) -> TextReply {
    auto& state = in.state<AppState>("state");
    auto t = collection_target(in);
    auto documents = in.arg<std::string>("documents");
    auto ids = insert_documents(state, t.conn_id, t.db, t.coll, documents);
    if (!ids) return std::move(ids).error();
    return JsonText{std::move(ids).value()};
  });
  table.add("replace_document", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto t = collection_target(in);
    // Read before the document, so when both are missing the refusal names the id.
    auto id = id_arg(in);
    auto document = in.arg<std::string>("document");
    return replace_document(state, t.conn_id, t.db, t.coll, id, document);
  });
  table.add("update_many", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto t = collection_target(in);
    // Required: a call that leaves out the filter is refused here and does not reach update_many.
    auto filter = in.arg<std::string>("filter");
    auto update = in.arg<std::string>("update");
    return update_many(state, t.conn_id, t.db, t.coll, filter, update);
  });
  table.add("delete_document", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto t = collection_target(in);
    auto id = id_arg(in);
    return delete_document(state, t.conn_id, t.db, t.coll, id);
  });
  table.add("delete_many", Runs::server, [](Invocation& in) -> Reply {
    auto& state = in.state<AppState>("state");
    auto t = collection_target(in);
    // Required for the same reason as in update_many: a forgotten filter must not be taken as a
    // request to delete without one.
    auto filter = in.arg<std::string>("filter");
    return delete_many(state, t.conn_id, t.db, t.coll, filter);
  });
}

}  // namespace orvendix::commands::documents
