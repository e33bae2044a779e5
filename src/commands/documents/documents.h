// The document commands of the documents tab and its editors.
#pragma once

#include "dispatch.h"

namespace orvendix::commands::documents {

// Adds, all blocking and on the state "state": find_documents, count_documents, distinct_values,
// insert_documents, replace_document, update_many, delete_document, delete_many.
void register_document_commands(CommandTable& table);

}  // namespace orvendix::commands::documents
