// Requests that no handler runs for: refused bodies and forms (422),
// unknown paths (404), other methods (405); and the API description.

#include <gtest/gtest.h>

#include <algorithm>

#include "json_text.hpp"
#include "service_test_support.hpp"

namespace service_test {
namespace {

// expected_error_location is the JSON array that the reply's "loc" must equal, such as ["body",
// "password"]. expected_error_type is the matching "type".
struct Refusal {
  std::string what;
  Json expected_error_location;
  std::string expected_error_type;
};

// The 422 reply: {"detail": [{"type", "loc", "msg"}, ...]} with the
// expected error among them.
void expect_refusal(const httplib::Result& reply, const Refusal& refusal) {
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 422) << reply->body;
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  const Json body = cofferly::json_text::parse(reply->body);
  // The body must be an object whose only member is a "detail" array.
  ASSERT_TRUE(body.is_object() && body.size() == 1 && body["detail"].is_array()) << reply->body;
  bool found = false;
  for (const Json& error : body["detail"]) {
    // Every listed error, not only the expected one, must carry a non-empty message.
    EXPECT_TRUE(error["msg"].is_string() && !error["msg"].get<std::string>().empty());
    // The expected error may sit anywhere in the list, and other errors may be listed beside it.
    found = found || (error["loc"] == refusal.expected_error_location && error["type"] == refusal.expected_error_type);
  }
  EXPECT_TRUE(found) << refusal.what << ": " << reply->body;
}

TEST(FrameworkReplies, RefusesGenerateKeyfileBodiesThatAreNotTheModel) {
  const ServedApp app(std::nullopt);
  // A missing password is "missing", but an explicit null is "string_type". An empty body is
  // "missing" at ["body"], while text that is not JSON is "json_invalid". A fractional or null
  // iteration count is "int_type".
  const std::vector<std::pair<std::string, Refusal>> cases = {
      {R"({"iterations": 1000})", {"no password", {"body", "password"}, "missing"}},
      {R"({"password": null})", {"null password", {"body", "password"}, "string_type"}},
      {R"({"password": 12})", {"number password", {"body", "password"}, "string_type"}},
      {R"({"password": "pw", "iterations": "many"})", {"word iterations", {"body", "iterations"}, "int_type"}},
      {R"({"password": "pw", "iterations": 1000.5})", {"fraction iterations", {"body", "iterations"}, "int_type"}},
      {R"({"password": "pw", "iterations": null})", {"null iterations", {"body", "iterations"}, "int_type"}},
      {R"(["pw"])", {"array body", {"body"}, "object_type"}},
      {R"({"password": )", {"broken JSON", {"body"}, "json_invalid"}},
      {"password=pw", {"no JSON", {"body"}, "json_invalid"}},
      {"", {"empty body", {"body"}, "missing"}},
  };
  for (const auto& [body, refusal] : cases) {
    // Every body is sent as application/json, even when it is not JSON, so each refusal comes from
    // reading the body rather than from its content type.
    expect_refusal(app.client()->Post("/generate-keyfile", body, "application/json"), refusal);
  }
}

TEST(FrameworkReplies, RefusesUploadFormsWithoutAFilePart) {
  const ServedApp app(keys().default_hex);
  for (const std::string path : {"/encrypt-file", "/decrypt-file"}) {
    const Refusal no_file{path + " without file", {"body", "file"}, "missing"};
    // A part named "files" is not the "file" part. The URL-encoded form below is refused too, even
    // though it holds a "file" field, and so is an empty multipart body.
    expect_refusal(post_form(app, path, {{"password", "pw", ""}, {"files", "bytes", "model.pt"}}), no_file);
    expect_refusal(app.client()->Post(path, "file=abc", "application/x-www-form-urlencoded"), no_file);
    expect_refusal(app.client()->Post(path, "", "multipart/form-data; boundary=x"), no_file);
  }
}

TEST(FrameworkReplies, AnswersUnknownPathsAndOtherMethodsWithTheirStatus) {
  const ServedApp app(std::nullopt);
  const auto client = app.client();
  const Json not_found{{"detail", "Not Found"}};
  const Json not_allowed{{"detail", "Method Not Allowed"}};

  // Any method other than GET, POST or PUT is sent as DELETE. Each branch returns an
  // httplib::Result, so the lambda has a single return type.
  const auto send = [&](const std::string& method, const std::string& path) {
    if (method == "GET") return client->Get(path);
    if (method == "POST") return client->Post(path, "{}", "application/json");
    if (method == "PUT") return client->Put(path, "{}", "application/json");
    return client->Delete(path);
  };

  // An unknown path is 404 whatever the method, including /health with a trailing slash. A known
  // path with the wrong method is 405. Both replies are JSON with a single detail member.
  const std::vector<std::tuple<std::string, std::string, int, Json>> cases = {
      {"GET", "/nowhere", 404, not_found},
      {"POST", "/nowhere", 404, not_found},
      {"GET", "/health/", 404, not_found},
      {"GET", "/encrypt-file", 405, not_allowed},
      {"GET", "/generate-keyfile", 405, not_allowed},
      {"POST", "/health", 405, not_allowed},
      {"PUT", "/decrypt-file", 405, not_allowed},
      {"DELETE", "/openapi.json", 405, not_allowed},
  };
  for (const auto& [method, path, status, body] : cases) {
    const httplib::Result reply = send(method, path);
    ASSERT_TRUE(reply) << method << " " << path;
    EXPECT_EQ(reply->status, status) << method << " " << path;
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json") << method << " " << path;
    EXPECT_EQ(cofferly::json_text::parse(reply->body), body) << method << " " << path;
  }
}

TEST(FrameworkReplies, PublishesTheApiDescription) {
  const ServedApp app(std::nullopt);
  const httplib::Result reply = app.client()->Get("/openapi.json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  const Json api = cofferly::json_text::parse(reply->body);

  // Only the major version of the description format is checked.
  EXPECT_TRUE(api["openapi"].get<std::string>().starts_with("3."));
  EXPECT_EQ(api["info"]["title"], "Cofferly Key Management Service");
  EXPECT_EQ(api["info"]["version"], "0.2.1");
  EXPECT_FALSE(api["info"]["description"].get<std::string>().empty());

  std::vector<std::string> paths;
  for (const auto& [path, operations] : api["paths"].items()) paths.push_back(path);
  // The path order is compared exactly, which again needs the Json type to keep parse order.
  EXPECT_EQ(paths, (std::vector<std::string>{"/generate-keyfile", "/encrypt-file", "/decrypt-file", "/health"}));

  const Json& generate = api["paths"]["/generate-keyfile"]["post"];
  EXPECT_EQ(generate["description"],
            "Step 1: Generate keyfile from password (equivalent to run1_generate_keyfile.sh)");
  EXPECT_EQ(generate["requestBody"]["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/GenerateKeyfileRequest");
  EXPECT_EQ(generate["responses"]["200"]["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/GenerateKeyfileResponse");
  EXPECT_EQ(api["paths"]["/encrypt-file"]["post"]["description"],
            "Step 2: Encrypt file with either:\n1. master_key_content, or\n2. password and keyfile_content\n\n"
            "Accepts a file to encrypt and returns the encrypted file.");
  EXPECT_TRUE(api["paths"]["/decrypt-file"]["post"]["requestBody"]["content"].contains("multipart/form-data"));
  EXPECT_TRUE(api["paths"]["/health"].contains("get"));

  // The status codes are sorted, so only which statuses are listed is compared, not their order.
  const auto statuses = [&](const std::string& path, const std::string& method) {
    std::vector<std::string> listed;
    for (const auto& [status, reply] : api["paths"][path][method]["responses"].items()) listed.push_back(status);
    std::sort(listed.begin(), listed.end());
    return listed;
  };
  using Statuses = std::vector<std::string>;
  EXPECT_EQ(statuses("/generate-keyfile", "post"), (Statuses{"200", "400", "413", "422", "431", "500", "501"}));
  EXPECT_EQ(statuses("/encrypt-file", "post"), (Statuses{"200", "400", "413", "422", "431", "500", "501"}));
  EXPECT_EQ(statuses("/decrypt-file", "post"), (Statuses{"200", "400", "413", "422", "431", "500", "501"}));
  // /health lists no 413, 422 or 500, unlike the three POST routes.
  EXPECT_EQ(statuses("/health", "get"), (Statuses{"200", "400", "431", "501"}));

  const Json& schemas = api["components"]["schemas"];
  EXPECT_EQ(schemas["GenerateKeyfileRequest"]["required"], Json::array({"password"}));
  // The iteration default matches the 200000 that /generate-keyfile uses when no count is sent.
  EXPECT_EQ(schemas["GenerateKeyfileRequest"]["properties"]["iterations"]["default"], 200000);
  EXPECT_EQ(schemas["GenerateKeyfileResponse"]["required"], Json::array({"keyfile_content", "master_key"}));
  EXPECT_EQ(schemas["FileForm"]["required"], Json::array({"file"}));
}

}  // namespace
}  // namespace service_test
