/*
 * Sends the client's requests with cpp-httplib, using a new Client on BASE_URL for each call. get,
 * post_json and post_form each wrap their library call in a lambda and hand it to send. send runs
 * the lambda and returns any reply, whatever its status, as a Reply for the caller to judge. When
 * there is no reply, it builds the message "METHOD path: reason" and throws ConnectionFailed for a
 * connection that could not be made or broke, or std::runtime_error for any other error of the
 * library.
 */
#include "http.hpp"

#include <httplib.h>

#include <chrono>
#include <functional>

#include "cofferly_serving/client_example.hpp"

namespace cofferly_serving::client_example {
namespace {

// A request waits as long as the service takes: encrypting a large model
// keeps the reply back for a while. This is the longest wait the HTTP library
// can express (its poll time-out is an int of milliseconds).
constexpr auto kWaitAsLongAsItTakes = std::chrono::hours(24 * 24);

std::string why_no_reply(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
      return "cannot connect to the service at " + std::string(BASE_URL);
    case httplib::Error::ConnectionTimeout:
      return "timed out connecting to the service at " + std::string(BASE_URL);
    case httplib::Error::Write:
      return "the connection broke while the request was being sent";
    case httplib::Error::Read:
      return "the connection broke before the whole reply arrived";
    default:
      return "the HTTP client failed (" + httplib::to_string(error) + ")";
  }
}

bool is_connection_failure(httplib::Error error) {
  // These are the same four errors that why_no_reply describes as connection problems. Adding a
  // case there without adding it here turns it into a plain runtime_error.
  return error == httplib::Error::Connection || error == httplib::Error::ConnectionTimeout ||
         error == httplib::Error::Write || error == httplib::Error::Read;
}

Reply send(std::string_view method, std::string_view path,
           const std::function<httplib::Result(httplib::Client&, const std::string&)>& request) {
  httplib::Client client{std::string(BASE_URL)};
  client.set_read_timeout(kWaitAsLongAsItTakes);
  client.set_write_timeout(kWaitAsLongAsItTakes);

  httplib::Result result = request(client, std::string(path));
  if (result) {
    // The body is moved out of the result rather than copied, which matters for a large encrypted
    // reply.
    return Reply{.status = result->status, .body = std::move(result->body)};
  }
  const std::string message =
      std::string(method) + " " + std::string(path) + ": " + why_no_reply(result.error());
  if (is_connection_failure(result.error())) {
    throw ConnectionFailed(message);
  }
  throw std::runtime_error(message);
}

}  // namespace

Reply get(std::string_view path) {
  return send("GET", path,
              [](httplib::Client& client, const std::string& target) { return client.Get(target); });
}

Reply post_json(std::string_view path, std::string_view json_text) {
  // json_text is captured by reference and copied inside the lambda. send runs the lambda before
  // returning, so the view only has to outlive this call.
  return send("POST", path, [&](httplib::Client& client, const std::string& target) {
    return client.Post(target, std::string(json_text), "application/json");
  });
}

Reply post_form(std::string_view path, const FilePart& file, const std::vector<TextField>& fields) {
  // The file part goes first, then the text fields in the given order. All parts are copied into
  // owning strings, and text fields carry no filename or content type.
  httplib::MultipartFormDataItems items;
  items.push_back({.name = std::string(file.name),
                   .content = std::string(file.content),
                   .filename = std::string(file.filename),
                   .content_type = "application/octet-stream"});
  for (const TextField& field : fields) {
    items.push_back({.name = std::string(field.name),
                     .content = std::string(field.value),
                     .filename = {},
                     .content_type = {}});
  }
  return send("POST", path, [&](httplib::Client& client, const std::string& target) {
    return client.Post(target, items);
  });
}

}  // namespace cofferly_serving::client_example
