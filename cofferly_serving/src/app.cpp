// The HTTP application: routes on cpp-httplib's threaded server, the error
// reply around every POST handler, and the replies to requests that no
// handler takes (422 from validation, 404, 405, other refusals).

#include <sys/socket.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json_text.hpp"
#include "cofferly_serving/main.hpp"
#include "form_reader.hpp"
#include "http_replies.hpp"

namespace cofferly_serving::main {
namespace {

constexpr const char* kOpenApiPath = "/openapi.json";

// Every request has a worker thread to itself, so one long key derivation
// holds up no other request while cores are free.
std::size_t worker_count() {
  return std::max<std::size_t>(8, std::thread::hardware_concurrency());
}

// Route patterns are regular expressions to the server; paths are literal.
std::string literal_pattern(const std::string& path) {
  std::string pattern;
  for (const char c : path) {
    if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Runs a POST handler: its failures become the error reply, a refusal of
// its body or form the matching 4xx reply.
template <typename Body>
void answer_post(httplib::Response& response, Body&& body) {
  try {
    body();
  } catch (const RequestValidationError& refusal) {
    send_detail(response, 422, refusal.errors());
  } catch (const MalformedBody& refusal) {
    send_detail(response, 400, refusal.what());
  } catch (const std::exception& failure) {
    send_detail(response, 500, failure.what());
  } catch (...) {
    send_detail(response, 500, "");
  }
}

// The methods that a path is served with; none for a path outside the
// route table.
std::vector<std::string> allowed_methods(const std::vector<App::Route>& routes, const std::string& path) {
  if (path == kOpenApiPath) return {"GET"};
  std::vector<std::string> allowed;
  for (const App::Route& route : routes) {
    if (route.path == path) allowed.push_back(route.method);
  }
  return allowed;
}

// HEAD goes wherever GET goes.
bool is_allowed(const std::vector<std::string>& allowed, const std::string& method) {
  const std::string wanted = method == "HEAD" ? "GET" : method;
  return std::find(allowed.begin(), allowed.end(), wanted) != allowed.end();
}

std::string joined(const std::vector<std::string>& methods) {
  std::string text;
  for (const std::string& method : methods) text += (text.empty() ? "" : ", ") + method;
  return text;
}

Json parse_json_body(const std::string& body) {
  if (body.empty()) {
    throw RequestValidationError(
        Json::array({Json{{"type", "missing"}, {"loc", {"body"}}, {"msg", "Field required"}}}));
  }
  try {
    return cofferly::json_text::parse(body);
  } catch (const std::exception& failure) {
    throw RequestValidationError(Json::array({Json{
        {"type", "json_invalid"}, {"loc", {"body"}}, {"msg", std::string("JSON decode error: ") + failure.what()}}}));
  }
}

}  // namespace

class App::Http {
 public:
  httplib::Server server;
};

App::App(AppSettings settings) : settings_(std::move(settings)), http_(std::make_unique<Http>()) {
  httplib::Server& server = http_->server;
  server.new_task_queue = [] { return new httplib::ThreadPool(worker_count()); };
  // Small replies go out at once instead of waiting for the peer's delayed
  // acknowledgement (about 40 ms on a kept-alive connection).
  server.set_tcp_nodelay(true);
  // The library's default also sets SO_REUSEPORT, which lets a second
  // service bind the same port and silently take half the connections.
  server.set_socket_options([](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  // Requests that no handler answered arrive here: 404 when no route took
  // them, or the server's own 4xx when it could not read them.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& request, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const std::vector<std::string> allowed = allowed_methods(routes_, request.path);
        if (!allowed.empty() && !is_allowed(allowed, request.method)) {
          response.status = 405;
          response.set_header("Allow", joined(allowed));
        }
        send_detail(response, response.status, reason_phrase(response.status));
        return httplib::Server::HandlerResponse::Handled;
      }));

  // Nothing should get past the handlers' own wrappers; should it, the
  // client still gets a JSON reply.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& failure) {
      send_detail(response, 500, failure.what());
    } catch (...) {
      send_detail(response, 500, "");
    }
  });

  server.Get(literal_pattern(kOpenApiPath), [this](const httplib::Request&, httplib::Response& response) {
    send_json(response, 200, openapi());
  });
}

App::~App() = default;

void App::get(const std::string& path, RouteDoc doc, JsonHandler handler) {
  routes_.push_back({"GET", path, std::move(doc)});
  http_->server.Get(literal_pattern(path),
                    [handler = std::move(handler)](const httplib::Request&, httplib::Response& response) {
                      send_json(response, 200, handler());
                    });
}

void App::post_json(const std::string& path, RouteDoc doc, JsonBodyHandler handler) {
  routes_.push_back({"POST", path, std::move(doc)});
  http_->server.Post(literal_pattern(path),
                     [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
                       answer_post(response, [&] { send_json(response, 200, handler(parse_json_body(request.body))); });
                     });
}

void App::post_form(const std::string& path, RouteDoc doc, FormHandler handler) {
  routes_.push_back({"POST", path, std::move(doc)});
  // The form is read as it streams in, not gathered into one string first.
  http_->server.Post(literal_pattern(path), [handler = std::move(handler)](const httplib::Request& request,
                                                                           httplib::Response& response,
                                                                           const httplib::ContentReader& content_reader) {
    answer_post(response, [&] {
      FileForm form = read_file_form(request, content_reader);
      send_streamed(response, handler(std::move(form)));
    });
  });
}

int App::bind_to_any_port(const std::string& host) {
  // A client that hangs up mid-reply must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  const int port = http_->server.bind_to_any_port(host);
  if (port < 0) throw std::runtime_error("cannot listen on " + host + ": " + std::strerror(errno));
  return port;
}

void App::bind_to_port(const std::string& host, int port) {
  std::signal(SIGPIPE, SIG_IGN);
  if (!http_->server.bind_to_port(host, port)) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno));
  }
}

void App::listen_after_bind() {
  if (!http_->server.listen_after_bind()) {
    throw std::runtime_error(std::string("the server stopped accepting connections: ") + std::strerror(errno));
  }
}

bool App::is_running() const { return http_->server.is_running(); }

void App::stop() { http_->server.stop(); }

}  // namespace cofferly_serving::main
