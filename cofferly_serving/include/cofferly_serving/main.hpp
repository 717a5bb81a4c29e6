#pragma once
// The key management service: key-file generation, encryption and decryption
// of the core library offered over HTTP, with an optional default master key
// taken from the environment.
//
//   POST /generate-keyfile  JSON in, JSON out
//   POST /encrypt-file      multipart/form-data in, the package as a download
//   POST /decrypt-file      multipart/form-data in, the plaintext as a download
//   GET  /health            {"status": "ok"}
//
// The program `cofferly-serving` runs load() and then run().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cofferly/bytes.hpp"
#include "cofferly/json.hpp"
#include "cofferly/keymanager.hpp"

namespace cofferly_serving::main {

using cofferly::Bytes;
using cofferly::ByteView;
using cofferly::Json;

inline constexpr const char* kHost = "0.0.0.0";
inline constexpr int kPort = 9008;

// ---------------------------------------------------------------------------
// Request and reply models: plain records that the HTTP layer reads from and
// writes as JSON bodies.

struct GenerateKeyfileRequest {
  std::string password;
  std::int64_t iterations = cofferly::keymanager::kDefaultIterations;

  // Throws RequestValidationError when the body is not the model's JSON
  // form: an object with "password" text and, optionally, "iterations" an
  // integer. Other members are ignored.
  static GenerateKeyfileRequest from_json(const Json& body);
  static Json json_schema();
};

struct GenerateKeyfileResponse {
  std::string keyfile_content;  // the key file as one line of compact JSON
  std::string master_key;       // lower-case hex

  Json to_json() const;
  static Json json_schema();
};

// Wire models of the API that no route takes or gives: POST /decrypt-file
// reads a form and answers with the plaintext itself.
struct DecryptFileRequest {
  std::string password;
  std::string keyfile_content;
};

struct DecryptFileResponse {
  std::string decrypted_content;
};

// The multipart form of POST /encrypt-file and POST /decrypt-file. A text
// field sent empty is held as absent, exactly like one not sent.
struct FileForm {
  std::string file;  // the uploaded bytes
  std::optional<std::string> password;
  std::optional<std::string> keyfile_content;
  std::optional<std::string> master_key_content;

  static Json json_schema();
};

// A request that fails the validation of its body or form, refused before
// its handler runs. `errors` lists {"type", "loc", "msg"} objects: what is
// wrong, and where ("loc" is ["body", <field>]).
class RequestValidationError : public std::runtime_error {
 public:
  explicit RequestValidationError(Json errors);
  const Json& errors() const { return errors_; }

 private:
  Json errors_;
};

// ---------------------------------------------------------------------------
// Replies.

// A body sent from memory; it owns what it sends until the last piece is
// out. A JSON value goes out as its indented text, written while it is sent
// rather than copied into a text first: a package's ciphertext text is most
// of the reply.
class ReplyBody {
 public:
  explicit ReplyBody(Bytes bytes);
  static ReplyBody indented_json(Json value);

  std::size_t size() const;
  // Hands the whole body to `out` in order; stops early when `out` returns
  // false, and then returns false.
  bool send(const std::function<bool(std::string_view)>& out) const;

 private:
  struct IndentedJson {
    Json value;
    std::size_t size;
  };
  using Content = std::variant<Bytes, IndentedJson>;
  explicit ReplyBody(Content content);

  std::shared_ptr<const Content> content_;
};

// A file download: status 200 with exactly these headers besides the
// media type.
struct StreamedReply {
  std::string media_type;
  std::vector<std::pair<std::string, std::string>> headers;
  ReplyBody body;
};

// ---------------------------------------------------------------------------
// The handlers. Each takes what the HTTP layer read from the request; a
// failure is thrown and becomes the error reply (status 500, {"detail": ...}).
// `default_master_key` is the service's MASTER_KEY_CONTENT.

// A new key file (one line of compact JSON) and its master key in hex.
GenerateKeyfileResponse generate_keyfile(const GenerateKeyfileRequest& request);

// The upload encrypted into a package: indented JSON, attachment "model.enc".
// Key: "master_key_content", else the password with the key file when both
// are given, else the default master key, else the password with the key
// file as sent (which then fails).
StreamedReply encrypt_file(FileForm form, const std::optional<std::string>& default_master_key);

// The uploaded package decrypted: attachment "model_decrypted.pt". The
// default master key stands in only when neither "master_key_content" nor
// "keyfile_content" was sent.
StreamedReply decrypt_file(FileForm form, const std::optional<std::string>& default_master_key);

// {"status": "ok"}
Json health_check();

// Base64 of the core library under the service's own names.
std::string base64_encode_bytes(ByteView data);
Bytes base64_decode_string(std::string_view data);

// ---------------------------------------------------------------------------
// The HTTP application: a route table served over HTTP/1.1 by a pool of
// worker threads, so requests run in parallel. Besides its routes it
// answers
//   422 {"detail": [errors]}             a body or form that fails validation
//   400 {"detail": "<reason>"}           a body that cannot be read at all
//   500 {"detail": "<message>"}          a POST handler that failed
//   404 {"detail": "Not Found"}          a path outside the route table
//   405 {"detail": "Method Not Allowed"} a known path with another method
// and publishes its API description as OpenAPI 3 JSON at GET /openapi.json.

struct AppSettings {
  std::string title;
  std::string description;
  std::string version;
};

// A named JSON schema, published among the API description's components.
struct ModelSchema {
  std::string name;
  Json schema;
};

// What the API description says of one route besides its method and path.
struct RouteDoc {
  std::string name;                         // the handler's, e.g. "generate_keyfile"
  std::string description;                  // may be empty
  std::optional<ModelSchema> request_body;  // absent: the route reads no body
  std::string request_media_type;           // of the request body
  std::optional<ModelSchema> reply_model;   // absent: no declared reply model
  std::string reply_media_type;
};

class App {
 public:
  using JsonHandler = std::function<Json()>;
  using JsonBodyHandler = std::function<Json(const Json& body)>;
  using FormHandler = std::function<StreamedReply(FileForm form)>;

  struct Route {
    std::string method;
    std::string path;
    RouteDoc doc;
  };

  explicit App(AppSettings settings);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  const AppSettings& settings() const { return settings_; }

  // Routes, in registration order. A JSON body handler and a form handler
  // run inside the error-reply wrapper; a RequestValidationError they throw
  // (while reading their model) is answered with 422 instead.
  void get(const std::string& path, RouteDoc doc, JsonHandler handler);
  void post_json(const std::string& path, RouteDoc doc, JsonBodyHandler handler);
  void post_form(const std::string& path, RouteDoc doc, FormHandler handler);

  // The published API description.
  Json openapi() const;

  // Serving. bind_to_any_port returns the port it got; both throw
  // std::runtime_error when the address cannot be bound.
  // listen_after_bind blocks until stop() is called.
  int bind_to_any_port(const std::string& host);
  void bind_to_port(const std::string& host, int port);
  void listen_after_bind();
  bool is_running() const;
  void stop();

 private:
  class Http;

  AppSettings settings_;
  std::vector<Route> routes_;
  std::unique_ptr<Http> http_;
};

// Title "Cofferly Key Management Service", version "0.2.1".
AppSettings app_settings();

// Registers the four routes on `app`; the encryption and decryption routes
// fall back to `MASTER_KEY_CONTENT`, fixed here for the app's lifetime.
void register_routes(App& app, std::optional<std::string> MASTER_KEY_CONTENT);

// ---------------------------------------------------------------------------
// Start-up.

// The start-up stopped because COFFERLLY_MASTER_KEY is set but not 64
// characters long. what() is the text the program prints.
class FatalStartupError : public std::runtime_error {
 public:
  FatalStartupError();
};

// The load, once per process, in this order: the core library's start-up,
// the app, the directory "tmp" in the working directory, the .env file
// merged into the environment (its values win), COFFERLLY_MASTER_KEY read
// once and its length checked, the routes. Returns the app.
App& load();

// Serves the loaded app on 0.0.0.0:9008 until SIGINT or SIGTERM (or stop()).
void run();

}  // namespace cofferly_serving::main
