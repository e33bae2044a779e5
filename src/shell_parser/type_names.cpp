/*
 * Turns a BSON type tag into a fixed display name. The names are string literals, so the returned
 * view stays valid for the whole run of the program.
 */
#include "shell_parser.h"

namespace orvendix::shell_parser {

std::string_view type_name(bson_type_t type) {
  switch (type) {
    case BSON_TYPE_DOUBLE: return "Double";
    case BSON_TYPE_UTF8: return "String";
    case BSON_TYPE_DOCUMENT: return "Document";
    case BSON_TYPE_ARRAY: return "Array";
    case BSON_TYPE_BINARY: return "Binary";
    case BSON_TYPE_UNDEFINED: return "Undefined";
    case BSON_TYPE_OID: return "ObjectId";
    case BSON_TYPE_BOOL: return "Boolean";
    case BSON_TYPE_DATE_TIME: return "Date";
    case BSON_TYPE_NULL: return "Null";
    case BSON_TYPE_REGEX: return "RegExp";
    case BSON_TYPE_DBPOINTER: return "DBPointer";
    case BSON_TYPE_CODE: return "JavaScript";
    case BSON_TYPE_SYMBOL: return "Symbol";
    // Code with scope shares its name with plain code, so a name cannot be mapped back to a single
    // tag.
    case BSON_TYPE_CODEWSCOPE: return "JavaScript";
    case BSON_TYPE_INT32: return "Int32";
    case BSON_TYPE_TIMESTAMP: return "Timestamp";
    case BSON_TYPE_INT64: return "Int64";
    case BSON_TYPE_DECIMAL128: return "Decimal128";
    case BSON_TYPE_MINKEY: return "MinKey";
    case BSON_TYPE_MAXKEY: return "MaxKey";
    // Catches BSON_TYPE_EOD and values outside the enum, so no path leaves without a name.
    default: return "Unknown";
  }
}

}  // namespace orvendix::shell_parser
