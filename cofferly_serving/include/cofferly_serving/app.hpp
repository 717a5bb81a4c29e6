#pragma once
// The HTTP application: a route table served over HTTP/1.1 with Boost.Beast.
// Connections are handled asynchronously by a few I/O threads, so an idle or
// slow client holds no thread; key derivation, encryption and JSON work run
// on a pool of one thread per core. Besides its routes it answers
//   422 {"detail": [errors]}             a body or form that fails validation
//   400 {"detail": "<reason>"}           a request that cannot be read
//   413, 431, 501 {"detail": "<reason>"} a body or header section too large,
//                                        a transfer coding other than chunked
//   500 {"detail": "<message>"}          a POST handler that failed
//   404 {"detail": "Not Found"}          a path outside the route table
//   405 {"detail": "Method Not Allowed"} a known path with another method
// and publishes its API description as OpenAPI 3 JSON at GET /openapi.json.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cofferly_serving/handlers.hpp"
#include "cofferly_serving/models.hpp"

namespace cofferly_serving::main {

struct AppSettings {
  std::string title;
  std::string description;
  std::string version;
};

// The largest upload the service can hold: half of the machine's memory.
std::uint64_t default_upload_size();

// What a connection may take, and for how long.
struct HttpLimits {
  std::chrono::seconds header_deadline{30};   // for a request's whole header section
  std::chrono::seconds body_progress{30};     // for each piece of a body, and of a reply
  std::chrono::seconds keep_alive_idle{5};    // between requests on one connection
  std::chrono::seconds shutdown_grace{10};    // for in-flight requests after stop()
  std::size_t header_size = 16 * 1024;        // request line and header fields
  std::uint64_t json_body_size = 1 << 20;     // POST /generate-keyfile
  std::uint64_t upload_size = default_upload_size();  // POST /encrypt-file, /decrypt-file
  std::size_t max_connections = 4096;         // more are closed as they are accepted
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
  // Makes the handler side of one upload; `max_file_size` bounds its file.
  using FormHandler = std::function<std::unique_ptr<FileUpload>(std::uint64_t max_file_size)>;

  using Handler = std::variant<JsonHandler, JsonBodyHandler, FormHandler>;
  struct Route {
    std::string method;
    std::string path;
    RouteDoc doc;
    Handler handler;
  };

  explicit App(AppSettings settings);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  const AppSettings& settings() const { return settings_; }
  const std::vector<Route>& routes() const { return routes_; }
  const HttpLimits& limits() const { return limits_; }
  // Before binding.
  void set_limits(HttpLimits limits) { limits_ = limits; }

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
  // listen_after_bind blocks until the server has stopped.
  int bind_to_any_port(const std::string& host);
  void bind_to_port(const std::string& host, int port);
  void listen_after_bind();
  bool is_running() const;
  // Stops accepting and closes idle connections; requests in flight finish
  // their replies, for at most the shutdown grace, and then whatever is
  // left is closed. Safe from any thread.
  void stop();
  // Whether a handler still runs on the work pool (one that outlasted the
  // grace, such as a very long key derivation).
  bool has_work_in_progress() const;

  // The HTTP side, private to the service's sources.
  class Server;

 private:

  AppSettings settings_;
  HttpLimits limits_;
  std::vector<Route> routes_;
  std::unique_ptr<Server> server_;
};

// Title "Cofferly Key Management Service", version "0.2.1".
AppSettings app_settings();

// Registers the four routes on `app`; the encryption and decryption routes
// fall back to `MASTER_KEY_CONTENT`, fixed here for the app's lifetime.
void register_routes(App& app, std::optional<std::string> MASTER_KEY_CONTENT);

}  // namespace cofferly_serving::main
