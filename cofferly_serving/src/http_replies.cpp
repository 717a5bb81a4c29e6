// JSON replies.

#include "http_replies.hpp"

#include <utility>

#include "json_text.hpp"

namespace cofferly_serving::main {

namespace http = boost::beast::http;

JsonReply json_reply(int status, const Json& body) {
  JsonReply reply{static_cast<http::status>(status), 11};
  reply.set(http::field::content_type, "application/json");
  reply.body() = cofferly::json_text::compact(body);
  // prepare_payload sets Content-Length from the compact text, so a HEAD reply, written as its
  // header alone, still gives the full body's length.
  reply.prepare_payload();
  return reply;
}

// The detail is a string, or for a 422 the array of validation errors.
JsonReply detail_reply(int status, Json detail) { return json_reply(status, Json{{"detail", std::move(detail)}}); }

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    // Any status not listed above, 403 for example, gets the generic phrase.
    default: return "Error";
  }
}

}  // namespace cofferly_serving::main
