/*
 * Builds the tool list with its argument schemas and answers questions about a tool's risk and
 * existence. specs() puts each schema together from small helpers: whole() closes an object
 * schema, and schema_with() first adds the connection, database and collection properties. risk()
 * and is_known() read a separate table, kRisks, and never look at specs(). A new or renamed tool
 * must therefore be changed in both places, or it is listed while is_known() denies it.
 */
#include "ai/tools/catalogue.h"

#include <algorithm>
#include <optional>

namespace orvendix::ai::tools {

namespace json = boost::json;

namespace {

constexpr std::string_view kDocSyntax =
    "Documento em sintaxe JSON ou mongosh (ObjectId(\"...\"), ISODate(\"...\"), /regex/), como string.";

// Without a description the key is left out, so prop("string") gives just {"type": "string"}.
json::object prop(std::string_view type, std::string_view description = {}) {
  json::object p{{"type", type}};
  if (!description.empty()) p["description"] = description;
  return p;
}

// Without `max` the range is open upwards: skip becomes {"type": "integer", "minimum": 0}. The
// bounds only describe the argument; no value is clamped here.
json::object bounded(std::string_view type, std::int64_t min, std::optional<std::int64_t> max,
                     std::string_view description = {}) {
  json::object p{{"type", type}, {"minimum", min}};
  if (max) p["maximum"] = *max;
  if (!description.empty()) p["description"] = description;
  return p;
}

// A schema written out whole: the properties given, "required" only when asked for.
json::object whole(json::object properties, std::optional<std::vector<std::string>> required = std::nullopt) {
  json::object s{{"type", "object"}, {"properties", std::move(properties)}};
  // An empty list still writes "required": []; only nullopt leaves the key out. So schema_with(x,
  // {}) carries an empty array, while whole({}) has no "required" at all.
  if (required) {
    json::array r;
    for (const auto& n : *required) r.emplace_back(n);
    s["required"] = std::move(r);
  }
  // Closes the schema: an argument missing from the properties does not validate, so a new
  // argument has to be added there first.
  s["additionalProperties"] = false;
  return s;
}

// operator[] adds a null member for an unknown key instead of failing, so this key must match the
// one in target_props() exactly.
json::object only_connection() { return json::object{{"connection_id", target_props()["connection_id"]}}; }

struct Risk {
  std::string_view name;
  std::uint8_t risk;
};
// Kept in the order of specs() so the two can be compared side by side; the lookups do not depend
// on the order.
constexpr Risk kRisks[] = {
    {"get_user_view", 0},    {"list_connections", 0}, {"list_databases", 0},   {"list_collections", 0},
    {"collection_stats", 0}, {"list_indexes", 0},     {"sample_schema", 1},    {"find", 1},
    {"count", 1},            {"aggregate", 1},        {"explain", 1},          {"server_status", 0},
    {"current_ops", 0},      {"slow_operations", 0},  {"analyze_query", 0},    {"run_read_command", 1},
    {"insert_documents", 2}, {"update_documents", 2}, {"create_index", 2},     {"create_collection", 2},
};

}  // namespace

// No tool lists these three as required. Their descriptions tell the model that leaving one out
// means what the user is viewing.
json::object target_props() {
  return json::object{
      {"connection_id", prop("string", "Id de list_connections. Omita para usar a conexão que o usuário está vendo.")},
      {"database", prop("string", "Omita para usar o banco que o usuário está vendo.")},
      {"collection", prop("string", "Omita para usar a collection que o usuário está vendo.")},
  };
}

// A member of `extra` with the name of a target property replaces it. An `extra` that is not an
// object adds nothing, which leaves the target properties alone.
json::object schema_with(json::value extra, const std::vector<std::string>& required) {
  json::object props = target_props();
  if (auto* o = extra.if_object())
    for (auto& m : *o) props[m.key()] = m.value();
  return whole(std::move(props), required);
}

// ToolSpec keeps string_views for the name and description. They stay valid after the return
// because every text passed to add() is a literal; one built at run time would dangle.
std::vector<ToolSpec> specs() {
  using Req = std::vector<std::string>;
  std::vector<ToolSpec> list;
  auto add = [&](std::string_view name, std::string_view description, json::object schema) {
    list.push_back({name, description, std::move(schema)});
  };
  add("get_user_view",
      "O que o usuário está vendo agora no Orvendix: conexão, banco, collection, aba (documentos, aggregation, schema, "
      "índices, performance), a consulta/pipeline digitados e os documentos/resultados visíveis na tela. Chame "
      "primeiro para entender o contexto.",
      whole({}));
  add("list_connections",
      "Lista as conexões MongoDB abertas no app (id e nome) e qual o usuário está vendo.", whole({}));
  add("list_databases", "Lista os bancos de uma conexão com tamanho em disco.", whole(only_connection()));
  add("list_collections", "Lista as collections/views de um banco.", schema_with(json::object{}, {}));
  add("collection_stats",
      "Estatísticas de uma collection: documentos, tamanho, tamanho médio, armazenamento, índices.",
      schema_with(json::object{}, {}));
  add("list_indexes", "Índices de uma collection com chaves, opções, tamanho e uso ($indexStats).",
      schema_with(json::object{}, {}));
  // The default of 200 appears only in the description, not as a schema member, so the code that
  // runs the tool has to apply the same number.
  add("sample_schema",
      "Infere o schema por amostragem ($sample; sem ele no servidor, os primeiros documentos): campos, tipos, "
      "frequência, exemplos, mín/máx.",
      schema_with(json::object{{"filter", prop("string", kDocSyntax)},
                               {"sample_size", bounded("integer", 1, 1000, "Padrão 200.")}},
                  {}));
  // The limit of 100 stands both in the description and as the schema's maximum; change the two
  // together.
  add("find", "Busca documentos (somente leitura). Máximo de 100 documentos por chamada.",
      schema_with(json::object{{"filter", prop("string", kDocSyntax)},
                               {"projection", prop("string")},
                               {"sort", prop("string")},
                               {"skip", bounded("integer", 0, std::nullopt)},
                               {"limit", bounded("integer", 1, 100, "Padrão 20.")}},
                  {}));
  add("count", "Conta documentos que casam com um filtro.",
      schema_with(json::object{{"filter", prop("string", kDocSyntax)}}, {}));
  // The ban on $out and $merge is only announced here. The refusal itself comes from precheck()
  // through reject_write_stages().
  add("aggregate",
      "Executa um pipeline de aggregation somente leitura ($out e $merge não são permitidos). Máximo de 100 "
      "documentos no resultado.",
      schema_with(json::object{{"pipeline", prop("string", "Array de estágios em JSON ou sintaxe mongosh.")},
                               {"limit", bounded("integer", 1, 100, "Padrão 50.")}},
                  Req{"pipeline"}));
  // Nothing is required, since the call describes either a find or a pipeline. A pipeline given
  // here passes the same stage check in precheck() as one for aggregate.
  add("explain",
      "Plano de execução (executionStats) de um find (filter/sort/projection) ou de um pipeline. Use para "
      "diagnosticar consultas lentas e sugerir índices.",
      schema_with(json::object{{"filter", prop("string")},
                               {"sort", prop("string")},
                               {"projection", prop("string")},
                               {"pipeline", prop("string", "Se informado, explica o aggregate em vez do find.")}},
                  {}));
  // Server-wide, so the schema takes a connection only; a database or collection argument would
  // not validate.
  add("server_status",
      "Resumo do serverStatus: versão, uptime, conexões, contadores de operações, memória, cache WiredTiger, filas e "
      "latências.",
      whole(only_connection()));
  add("current_ops", "Operações em execução agora (currentOp), da mais demorada para a mais rápida.",
      whole(only_connection()));
  {
    // The limit has to join the properties before whole() wraps them; added to the finished schema
    // it would sit beside "properties" and describe no argument.
    json::object props = only_connection();
    props["limit"] = bounded("integer", 1, 100, "Padrão 30.");
    add("slow_operations",
        "Operações lentas recentes registradas pelo servidor (acima de slowms), com plano, documentos examinados e "
        "duração.",
        whole(std::move(props)));
  }
  // Only the command is required. The counters and plan fields are optional and carry no
  // description, so the model has just their names and types to go by.
  add("analyze_query",
      "Analisa uma consulta (comando find/aggregate/count/distinct/update/delete, como aparece em slow_operations) "
      "sem executá-la: índice usado, plano (explain queryPlanner), diagnósticos (COLLSCAN, sort em memória, regex, "
      "negação, skip\u2026) e o índice recomendado pela regra ESR comparado aos índices existentes. Use para explicar "
      "por que uma consulta é lenta.",
      schema_with(
          json::object{
              {"command", prop("string", "Comando em JSON/mongosh, ex.: { find: 'pedidos', filter: {...}, sort: {...} }")},
              {"docs_examined", prop("number")},
              {"keys_examined", prop("number")},
              {"returned", prop("number")},
              {"plan_summary", prop("string")},
              {"has_sort_stage", prop("boolean")}},
          Req{"command"}));
  {
    // Leaves out the collection, because a database command names its own collection where it
    // needs one, as in { count: "orders" }.
    json::object targets = target_props();
    json::object props{{"connection_id", targets["connection_id"]},
                       {"database", targets["database"]},
                       {"command", prop("string", "Documento do comando.")}};
    add("run_read_command",
        "Executa um comando de banco somente leitura (ex.: { dbStats: 1 }, { replSetGetStatus: 1 }, { getParameter: "
        "1, featureCompatibilityVersion: 1 }). Comandos que alteram ou excluem dados são recusados.",
        whole(std::move(props), Req{"command"}));
  }
  add("insert_documents", "Insere um documento ou um array de documentos. Requer aprovação do usuário.",
      schema_with(json::object{{"documents", prop("string", kDocSyntax)}}, Req{"documents"}));
  // With the filter required, the schema makes a call say which documents it touches.
  add("update_documents",
      "Atualiza documentos com operadores ($set, $inc, $push...) ou pipeline de update. Requer aprovação do usuário. "
      "Não exclui documentos.",
      schema_with(json::object{{"filter", prop("string", kDocSyntax)},
                               {"update", prop("string", "Documento de operadores ou pipeline de update.")},
                               {"multi", prop("boolean", "true = updateMany; padrão false (updateOne).")}},
                  Req{"filter", "update"}));
  add("create_index", "Cria um índice. Requer aprovação do usuário.",
      schema_with(json::object{{"keys", prop("string", "Ex.: { status: 1, criadoEm: -1 }")},
                               {"options", prop("string", "Ex.: { unique: true, name: 'meu_indice' }")}},
                  Req{"keys"}));
  add("create_collection", "Cria uma collection (ou view/time series via options). Requer aprovação do usuário.",
      schema_with(json::object{{"options", prop("string", "Opções do comando create.")}}, {}));
  return list;
}

// The match is exact, so "Find_x" or "GET_USER_VIEW" falls through to 1. An unknown name thus
// never gets class 0, the one that runs without approval.
std::uint8_t risk(std::string_view name) {
  for (const auto& r : kRisks)
    if (r.name == name) return r.risk;
  return 1;
}

// Needed beside risk(), whose answer of 1 can mean a reading tool or an unknown name.
bool is_known(std::string_view name) {
  return std::any_of(std::begin(kRisks), std::end(kRisks), [&](const Risk& r) { return r.name == name; });
}

}  // namespace orvendix::ai::tools
