// The published API description, as OpenAPI 3.1.

#include <algorithm>
#include <cctype>
#include <string>

#include "cofferly_serving/main.hpp"

namespace cofferly_serving::main {
namespace {

// Each model is published once under components and referred to by name from every operation that
// uses it.
Json schema_ref(const std::string& name) { return Json{{"$ref", "#/components/schemas/" + name}}; }

Json json_content(Json schema) { return Json{{"application/json", {{"schema", std::move(schema)}}}}; }

// "generate_keyfile" -> "Generate Keyfile"
std::string summary_of(const std::string& name) {
  // Each underscore becomes a space, and the character after it is upper-cased. Other characters
  // keep their case.
  std::string summary;
  bool word_start = true;
  for (const char c : name) {
    if (c == '_') {
      summary += ' ';
      word_start = true;
      continue;
    }
    summary += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = false;
  }
  return summary;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "/generate-keyfile", "POST" -> "generate_keyfile_generate_keyfile_post"
std::string operation_id(const App::Route& route) {
  // Each non-alphanumeric character of the path becomes an underscore, so "/generate-keyfile" adds
  // "_generate_keyfile", and the lowered method follows.
  std::string id = route.doc.name;
  for (const char c : route.path) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return id + "_" + lower(route.method);
}

// Shared by every 422 response; each loc item may be a string or an integer.
Json validation_error_schemas() {
  Json location_item{{"anyOf", {{{"type", "string"}}, {{"type", "integer"}}}}};
  Json validation_error{
      {"title", "ValidationError"},
      {"type", "object"},
      {"properties",
       {{"type", {{"title", "Error Type"}, {"type", "string"}}},
        {"loc", {{"title", "Location"}, {"type", "array"}, {"items", std::move(location_item)}}},
        {"msg", {{"title", "Message"}, {"type", "string"}}}}},
      {"required", {"type", "loc", "msg"}}};
  Json http_validation_error{
      {"title", "HTTPValidationError"},
      {"type", "object"},
      {"properties", {{"detail", {{"title", "Detail"}, {"type", "array"}, {"items", schema_ref("ValidationError")}}}}}};
  return Json{{"HTTPValidationError", std::move(http_validation_error)},
              {"ValidationError", std::move(validation_error)}};
}

Json error_reply_schema() {
  return Json{{"title", "ErrorReply"},
              {"type", "object"},
              {"properties", {{"detail", {{"title", "Detail"}, {"type", "string"}}}}},
              {"required", {"detail"}}};
}

}  // namespace

Json App::openapi() const {
  Json paths = Json::object();
  Json schemas = Json::object();

  // Schemas are keyed by model name, so two routes that give the same name keep the schema of the
  // later route.
  for (const Route& route : routes_) {
    const RouteDoc& doc = route.doc;
    Json operation{{"summary", summary_of(doc.name)}};
    if (!doc.description.empty()) operation["description"] = doc.description;
    operation["operationId"] = operation_id(route);

    if (doc.request_body) {
      schemas[doc.request_body->name] = doc.request_body->schema;
      operation["requestBody"] = {
          {"content", {{doc.request_media_type, {{"schema", schema_ref(doc.request_body->name)}}}}},
          {"required", true}};
    }

    // A route without a reply model still gets a 200 entry, whose schema is an empty object.
    Json success_schema = Json::object();
    if (doc.reply_model) {
      schemas[doc.reply_model->name] = doc.reply_model->schema;
      success_schema = schema_ref(doc.reply_model->name);
    }
    Json responses{{"200",
                    {{"description", "Successful Response"},
                     {"content", {{doc.reply_media_type, {{"schema", std::move(success_schema)}}}}}}}};
    // A 422 is listed only for routes that take a validated body.
    if (doc.request_body) {
      responses["422"] = {{"description", "Validation Error"},
                          {"content", json_content(schema_ref("HTTPValidationError"))}};
    }
    // Every request can be refused for its framing or its header size; a
    // body can be too large.
    schemas["ErrorReply"] = error_reply_schema();
    // Every error entry points at the same ErrorReply schema, which holds a single string detail.
    const auto error_reply = [&](const char* description) {
      return Json{{"description", description}, {"content", json_content(schema_ref("ErrorReply"))}};
    };
    responses["400"] = error_reply("The request cannot be read: malformed HTTP framing or a malformed body");
    if (doc.request_body) responses["413"] = error_reply("The request body is larger than the route takes");
    responses["431"] = error_reply("The request line and header fields are larger than 16 KiB");
    responses["501"] = error_reply("The request uses a transfer coding other than chunked");
    // A 500 is listed only for POST routes.
    if (route.method == "POST") {
      responses["500"] = error_reply("The handler failed; detail holds the failure's message");
    }
    operation["responses"] = std::move(responses);

    // Operations are keyed by path and then by lowered method, so a GET and a POST on one path
    // share one path item.
    paths[route.path][lower(route.method)] = std::move(operation);
  }
  // The validation schemas are added once, after the loop, and only when some 422 entry refers to
  // them.
  if (std::any_of(routes_.begin(), routes_.end(), [](const Route& route) { return route.doc.request_body.has_value(); })) {
    schemas.update(validation_error_schemas());
  }

  return Json{{"openapi", "3.1.0"},
              {"info",
               {{"title", settings_.title}, {"description", settings_.description}, {"version", settings_.version}}},
              {"paths", std::move(paths)},
              {"components", {{"schemas", std::move(schemas)}}}};
}

}  // namespace cofferly_serving::main
