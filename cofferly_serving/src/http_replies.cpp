// JSON replies and downloads streamed from memory.

#include "http_replies.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "json_text.hpp"

namespace cofferly_serving::main {
void send_json(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(cofferly::json_text::compact(body), "application/json");
}

void send_detail(httplib::Response& response, int status, Json detail) {
  send_json(response, status, Json{{"detail", std::move(detail)}});
}

void send_streamed(httplib::Response& response, StreamedReply reply) {
  response.status = 200;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  const std::size_t size = reply.body.size();
  if (size == 0) {
    // The server takes a provider of no length for one that says when it is
    // done; an empty body needs none.
    response.set_content("", reply.media_type);
    return;
  }
  // The provider is asked from offset 0 and sends the whole body at once.
  response.set_content_provider(
      size, reply.media_type,
      [body = std::move(reply.body)](std::size_t, std::size_t, httplib::DataSink& sink) {
        return body.send([&](std::string_view piece) { return sink.write(piece.data(), piece.size()); });
      });
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

}  // namespace cofferly_serving::main
