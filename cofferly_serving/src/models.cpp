// The JSON forms of the request and reply models, their validation and the
// schemas that the API description publishes.

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "cofferly_serving/main.hpp"

namespace cofferly_serving::main {
namespace {

// Builds one entry of the list a RequestValidationError carries. loc always begins with "body",
// and an empty field leaves it as just ["body"], as for a body that is not an object.
Json field_error(std::string_view type, std::string_view field, std::string_view message) {
  Json location = Json::array({"body"});
  if (!field.empty()) location.push_back(field);
  return Json{{"type", type}, {"loc", std::move(location)}, {"msg", message}};
}

// The schema fragment shared by every string property of the published models; title is the label
// shown for the field.
Json text_property(std::string_view title) {
  return Json{{"title", title}, {"type", "string"}};
}

}  // namespace

RequestValidationError::RequestValidationError(Json errors)
    : std::runtime_error("the request failed validation"), errors_(std::move(errors)) {}

// A body that is not an object is refused at once with a single entry. Otherwise every field is
// checked before throwing, so one reply lists all problems: a body with no password and iterations
// 2.5 throws with two entries.
GenerateKeyfileRequest GenerateKeyfileRequest::from_json(const Json& body) {
  if (!body.is_object()) {
    throw RequestValidationError(Json::array(
        {field_error("object_type", "", "Input should be a JSON object with the member \"password\"")}));
  }

  GenerateKeyfileRequest request;
  Json errors = Json::array();

  const auto password = body.find("password");
  if (password == body.end()) {
    errors.push_back(field_error("missing", "password", "Field required"));
  } else if (!password->is_string()) {
    errors.push_back(field_error("string_type", "password", "Input should be a valid string"));
  } else {
    request.password = password->get<std::string>();
  }

  // iterations is optional; when the member is absent, request.iterations is left as the request
  // was constructed.
  const auto iterations = body.find("iterations");
  if (iterations != body.end()) {
    // An integer fits unless the JSON value holds it as unsigned above INT64_MAX.
    // 9223372036854775808 gives int_range. A negative integer is never held as unsigned, so it
    // passes this check. A string such as "10", or a number with a fraction, gives int_type.
    const bool fits = iterations->is_number_integer() &&
                      (!iterations->is_number_unsigned() ||
                       iterations->get<std::uint64_t>() <=
                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (fits) {
      request.iterations = iterations->get<std::int64_t>();
    } else if (iterations->is_number_integer()) {
      errors.push_back(field_error("int_range", "iterations", "Input should fit in a 64-bit signed integer"));
    } else {
      errors.push_back(field_error("int_type", "iterations", "Input should be a valid integer"));
    }
  }

  if (!errors.empty()) throw RequestValidationError(std::move(errors));
  return request;
}

// The schema advertises the key manager's default iteration count and marks only password as
// required.
Json GenerateKeyfileRequest::json_schema() {
  Json iterations{{"title", "Iterations"},
                  {"type", "integer"},
                  {"default", cofferly::keymanager::kDefaultIterations}};
  return Json{{"title", "GenerateKeyfileRequest"},
              {"type", "object"},
              {"properties", {{"password", text_property("Password")}, {"iterations", std::move(iterations)}}},
              {"required", {"password"}}};
}

Json GenerateKeyfileResponse::to_json() const {
  return Json{{"keyfile_content", keyfile_content}, {"master_key", master_key}};
}

Json GenerateKeyfileResponse::json_schema() {
  return Json{{"title", "GenerateKeyfileResponse"},
              {"type", "object"},
              {"properties",
               {{"keyfile_content", text_property("Keyfile Content")},
                {"master_key", text_property("Master Key")}}},
              {"required", {"keyfile_content", "master_key"}}};
}

Json FileForm::json_schema() {
  Json file{{"title", "File"}, {"type", "string"}, {"format", "binary"}};
  return Json{{"title", "FileForm"},
              {"type", "object"},
              {"properties",
               {{"file", std::move(file)},
                {"password", text_property("Password")},
                {"keyfile_content", text_property("Keyfile Content")},
                {"master_key_content", text_property("Master Key Content")}}},
              {"required", {"file"}}};
}

}  // namespace cofferly_serving::main
