// One client connection: requests read with Beast's strict parser, framing
// checked, routed, bodies read piece by piece and handed to the work pool,
// replies written whole or the connection closed.

#include <malloc.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "json_text.hpp"
#include "http_replies.hpp"
#include "http_server.hpp"
#include "upload_form.hpp"

namespace cofferly_serving::main {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using Parser = http::request_parser<http::buffer_body>;
using Request = Parser::value_type;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kOpenApiPath = "/openapi.json";
// Upload bytes go to the work pool in pieces of this size.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;
// Requests larger than this have the allocator give back the memory it
// holds unused, before (so that their peak is their own, not also what
// earlier small requests left in the allocator) and after.
constexpr std::uint64_t kTrimAroundBytes = std::uint64_t{16} << 20;

// A reply that ends the connection: the request could not be read to its
// end, or must not be.
struct Refusal {
  int status;
  std::string detail;
};

// The peer went away or stopped sending; nothing more can be said to it.
struct ConnectionLost {};

Refusal bad_request(std::string detail) { return {400, std::move(detail)}; }

// Why a header section could not be read; nothing when the peer just left
// or was too slow.
std::optional<Refusal> header_refusal(const boost::system::error_code& error, std::size_t header_size) {
  if (error == http::error::header_limit) {
    return Refusal{431, "the request line and header fields take more than " + std::to_string(header_size) + " bytes"};
  }
  if (error == http::error::multiple_content_length) return bad_request("conflicting Content-Length headers");
  if (error == http::error::bad_content_length) {
    return bad_request("Content-Length is not a valid length, or is sent with Transfer-Encoding");
  }
  if (error == http::error::bad_transfer_encoding) {
    return bad_request("Transfer-Encoding is repeated or sent with Content-Length");
  }
  if (error.category() == http::make_error_code(http::error::bad_method).category() &&
      error != http::error::end_of_stream && error != http::error::partial_message) {
    return bad_request("the request is not valid HTTP/1.1");
  }
  return std::nullopt;
}

// RFC 9112 framing that the parser lets through: one Content-Length, and
// no transfer coding but chunked.
std::optional<Refusal> framing_refusal(const Request& request) {
  if (request.count(http::field::content_length) > 1 ||
      request[http::field::content_length].find(',') != beast::string_view::npos) {
    return bad_request("repeated Content-Length headers");
  }
  if (request.count(http::field::transfer_encoding) > 0 &&
      !beast::iequals(request[http::field::transfer_encoding], "chunked")) {
    return Refusal{501, "the only transfer coding accepted is chunked"};
  }
  return std::nullopt;
}

std::string path_of(beast::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

std::string joined(const std::vector<std::string>& methods) {
  std::string text;
  for (const std::string& method : methods) text += (text.empty() ? "" : ", ") + method;
  return text;
}

Json parse_json_body(std::string body) {
  if (body.empty()) {
    throw RequestValidationError(
        Json::array({Json{{"type", "missing"}, {"loc", {"body"}}, {"msg", "Field required"}}}));
  }
  try {
    return cofferly::json_text::parse(std::move(body));
  } catch (const std::exception& failure) {
    throw RequestValidationError(Json::array({Json{
        {"type", "json_invalid"}, {"loc", {"body"}}, {"msg", std::string("JSON decode error: ") + failure.what()}}}));
  }
}

// The reply to a POST handler's failure: a refusal of its body or form as
// the matching 4xx, anything else as the error reply. A C++ library's own
// words for running out of memory never reach the client.
JsonReply failure_reply(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const RequestValidationError& refusal) {
    return detail_reply(422, refusal.errors());
  } catch (const MalformedBody& refusal) {
    return detail_reply(400, refusal.what());
  } catch (const std::bad_alloc&) {
    return detail_reply(500, "the service has not enough memory for this request");
  } catch (const std::length_error&) {
    return detail_reply(500, "the service has not enough memory for this request");
  } catch (const std::exception& error) {
    return detail_reply(500, error.what());
  } catch (const Refusal&) {
    throw;
  } catch (const ConnectionLost&) {
    throw;
  } catch (...) {
    return detail_reply(500, "");
  }
}

class Exchange {
 public:
  Exchange(App::Server& server, Connection& connection)
      : server_(server), connection_(connection), stream_(connection.stream), limits_(server.app().limits()) {}

  asio::awaitable<void> serve() {
    for (bool first = true;; first = false) {
      connection_.between_requests = true;
      if (server_.stopping() || !(first || co_await next_request_begins())) break;

      Parser parser;
      parser.header_limit(static_cast<std::uint32_t>(limits_.header_size));
      parser.body_limit(boost::none);  // each route sets its own
      stream_.expires_after(limits_.header_deadline);
      const auto [error, unused] = co_await http::async_read_header(stream_, buffer_, parser, use_tuple);
      if (error) {
        if (auto refusal = header_refusal(error, limits_.header_size)) co_await refuse(*refusal);
        break;
      }
      connection_.between_requests = false;

      std::optional<Refusal> refusal;
      bool keep_alive = false;
      try {
        keep_alive = co_await answer(parser);
      } catch (const Refusal& thrown) {
        refusal = thrown;
      } catch (const ConnectionLost&) {
        break;
      }
      if (refusal) {
        co_await refuse(*refusal);
        break;
      }
      if (!keep_alive) {
        co_await close_after_reply();
        break;
      }
    }
  }

 private:
  // On a kept-alive connection the next request must start within the idle
  // time; its header section then has the full header deadline.
  asio::awaitable<bool> next_request_begins() {
    if (buffer_.size() > 0) co_return true;
    stream_.expires_after(limits_.keep_alive_idle);
    const auto [error, size] = co_await stream_.async_read_some(buffer_.prepare(4096), use_tuple);
    buffer_.commit(size);
    co_return !error;
  }

  // Answers one request whose header section has arrived; returns whether
  // the connection may carry another request.
  asio::awaitable<bool> answer(Parser& parser) {
    const Request& request = parser.get();
    read_so_far_ = 0;
    if (auto refusal = framing_refusal(request)) throw *refusal;

    const bool head = request.method() == http::verb::head;
    const std::string method = head ? "GET" : std::string(request.method_string());
    const std::string path = path_of(request.target());

    if (path == kOpenApiPath) {
      if (method != "GET") co_return co_await send(not_allowed(std::vector<std::string>(1, "GET")), parser, head);
      co_return co_await send(json_reply(200, server_.app().openapi()), parser, head);
    }

    std::vector<std::string> allowed;
    for (const App::Route& route : server_.app().routes()) {
      if (route.path != path) continue;
      if (route.method == method) co_return co_await answer_route(route, parser, head);
      allowed.push_back(route.method);
    }
    if (allowed.empty()) co_return co_await send(detail_reply(404, reason_phrase(404)), parser, head);
    co_return co_await send(not_allowed(allowed), parser, head);
  }

  static JsonReply not_allowed(const std::vector<std::string>& allowed) {
    JsonReply reply = detail_reply(405, reason_phrase(405));
    reply.set(http::field::allow, joined(allowed));
    return reply;
  }

  // GET handlers (and the API description) give small answers at once:
  // the hop to the pool would cost more than their work.
  asio::awaitable<bool> answer_route(const App::Route& route, Parser& parser, bool head) {
    if (const auto* handler = std::get_if<App::JsonHandler>(&route.handler)) {
      co_return co_await send(json_reply(200, (*handler)()), parser, head);
    }
    if (const auto* handler = std::get_if<App::JsonBodyHandler>(&route.handler)) {
      co_return co_await answer_json_post(*handler, parser);
    }
    co_return co_await answer_form_post(std::get<App::FormHandler>(route.handler), parser);
  }

  asio::awaitable<bool> answer_json_post(const App::JsonBodyHandler& handler, Parser& parser) {
    std::string body;
    co_await read_whole_body(parser, limits_.json_body_size, body);
    JsonReply reply = co_await server_.work().run([&handler, &body] {
      try {
        return json_reply(200, handler(parse_json_body(std::move(body))));
      } catch (...) {
        return failure_reply(std::current_exception());
      }
    });
    co_return co_await send(std::move(reply), parser, false);
  }

  asio::awaitable<bool> answer_form_post(const App::FormHandler& handler, Parser& parser) {
    const std::optional<std::string> boundary = multipart_boundary(parser.get()[http::field::content_type]);
    if (!has_body(parser) || !boundary) {
      co_return co_await send(failure_reply(std::make_exception_ptr(missing_file_part())), parser, false);
    }
    const std::uint64_t body_size = limit_body(parser, limits_.upload_size);

    std::optional<JsonReply> failure;
    std::optional<StreamedReply> reply;
    try {
      if (body_size >= kTrimAroundBytes) co_await server_.work().run([] { malloc_trim(0); });
      co_await continue_if_expected(parser);
      const std::unique_ptr<FileUpload> upload = handler(body_size);
      UploadFormReader form(*boundary, *upload);
      // The next piece arrives while the pool works on the one before.
      std::vector<char> arrived(kPieceSize);
      std::vector<char> arriving(kPieceSize);
      std::size_t size = co_await read_body_piece(parser, arrived);
      while (size > 0) {
        const std::string_view piece(arrived.data(), size);
        PoolJob<void> feeding(server_.work(), stream_.get_executor(), [&form, piece] { form.feed(piece); });
        std::exception_ptr read_failure;
        try {
          size = co_await read_body_piece(parser, arriving);
        } catch (...) {
          read_failure = std::current_exception();
        }
        co_await feeding.result();
        if (read_failure) std::rethrow_exception(read_failure);
        arrived.swap(arriving);
      }
      reply = co_await server_.work().run([&form] { return form.finish(); });
    } catch (...) {
      failure = failure_reply(std::current_exception());
    }
    const bool keep_alive = failure ? co_await send(std::move(*failure), parser, false)
                                    : co_await send(std::move(*reply), parser);
    if (body_size >= kTrimAroundBytes) co_await server_.work().run([] { malloc_trim(0); });
    co_return keep_alive;
  }

  static bool has_body(const Parser& parser) { return parser.chunked() || parser.content_length().value_or(0) > 0; }

  // The most the body can hold: its length, or for a chunked body the
  // route's limit. A longer body is refused before it is read.
  std::uint64_t limit_body(const Parser& parser, std::uint64_t limit) {
    const boost::optional<std::uint64_t> length = parser.content_length();
    if (length && *length > limit) throw too_large(limit);
    limit_ = limit;
    read_so_far_ = 0;
    return length.value_or(limit);
  }

  static Refusal too_large(std::uint64_t limit) {
    return Refusal{413, "the request body is larger than the " + std::to_string(limit) +
                            " bytes this route can take"};
  }

  asio::awaitable<void> read_whole_body(Parser& parser, std::uint64_t limit, std::string& body) {
    limit_body(parser, limit);
    co_await continue_if_expected(parser);
    std::vector<char> piece(64 * 1024);
    for (;;) {
      const std::size_t size = co_await read_body_piece(parser, piece);
      if (size == 0) co_return;
      body.append(piece.data(), size);
    }
  }

  asio::awaitable<void> continue_if_expected(Parser& parser) {
    if (!beast::iequals(parser.get()[http::field::expect], "100-continue") || body_read(parser)) co_return;
    http::response<http::empty_body> go_on{http::status::continue_, 11};
    stream_.expires_after(limits_.body_progress);
    const auto [error, unused] = co_await http::async_write(stream_, go_on, use_tuple);
    if (error) throw ConnectionLost{};
  }

  // Fills `piece` with the body's next bytes; 0 once the body has ended.
  asio::awaitable<std::size_t> read_body_piece(Parser& parser, std::vector<char>& piece) {
    const std::size_t size = parser.chunked() ? co_await read_chunked_piece(parser, piece)
                                              : co_await read_sized_piece(parser, piece);
    read_so_far_ += size;
    if (read_so_far_ > limit_) throw too_large(limit_);
    co_return size;
  }

  // A body of a known length is read straight from the socket in large
  // reads; the parser's small reads and copies would halve the speed.
  asio::awaitable<std::size_t> read_sized_piece(const Parser& parser, std::vector<char>& piece) {
    const std::uint64_t left = parser.content_length().value_or(0) - read_so_far_;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), left));
    std::size_t filled = asio::buffer_copy(asio::buffer(piece.data(), wanted), buffer_.data());
    buffer_.consume(filled);
    while (filled < wanted) {
      stream_.expires_after(limits_.body_progress);
      const auto [error, size] =
          co_await stream_.async_read_some(asio::buffer(piece.data() + filled, wanted - filled), use_tuple);
      if (error) throw ConnectionLost{};
      filled += size;
    }
    co_return filled;
  }

  asio::awaitable<std::size_t> read_chunked_piece(Parser& parser, std::vector<char>& piece) {
    if (parser.is_done()) co_return 0;
    auto& body = parser.get().body();
    body.data = piece.data();
    body.size = piece.size();
    stream_.expires_after(limits_.body_progress);
    const auto [error, unused] = co_await http::async_read(stream_, buffer_, parser, use_tuple);
    if (error && error != http::error::need_buffer) {
      if (error == http::error::bad_chunk || error == http::error::bad_chunk_extension) {
        throw bad_request("the chunked body has a malformed chunk");
      }
      throw ConnectionLost{};
    }
    co_return piece.size() - body.size;
  }

  bool body_read(const Parser& parser) const {
    return parser.chunked() ? parser.is_done() : read_so_far_ == parser.content_length().value_or(0);
  }

  // Whether the connection may go on after this reply: not when the
  // request's body was left unread, nor when the service stops.
  bool keeps_alive(const Parser& parser) const {
    return parser.get().keep_alive() && body_read(parser) && !server_.stopping();
  }

  asio::awaitable<bool> send(JsonReply reply, const Parser& parser, bool head) {
    const bool keep_alive = keeps_alive(parser);
    reply.keep_alive(keep_alive);
    stream_.expires_after(limits_.body_progress);
    boost::system::error_code error;
    if (head) {
      http::response_serializer<http::string_body> serializer(reply);
      std::tie(error, std::ignore) = co_await http::async_write_header(stream_, serializer, use_tuple);
    } else {
      std::tie(error, std::ignore) = co_await http::async_write(stream_, reply, use_tuple);
    }
    if (error) throw ConnectionLost{};
    co_return keep_alive;
  }

  // The body goes out as the handler hands it over; its length is exact,
  // so a reply cut short shows as one.
  asio::awaitable<bool> send(StreamedReply reply, const Parser& parser) {
    const bool keep_alive = keeps_alive(parser);
    http::response<http::empty_body> header{http::status::ok, 11};
    header.set(http::field::content_type, reply.media_type);
    for (const auto& [name, value] : reply.headers) header.set(name, value);
    header.content_length(reply.body->size());
    header.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> serializer(header);
    stream_.expires_after(limits_.body_progress);
    if (std::get<0>(co_await http::async_write_header(stream_, serializer, use_tuple))) throw ConnectionLost{};

    // The next piece is made while the one before is sent.
    ReplyBody& body = *reply.body;
    std::string_view piece = co_await server_.work().run([&body] { return body.next_piece(); });
    while (!piece.empty()) {
      PoolJob<std::string_view> making(server_.work(), stream_.get_executor(), [&body] { return body.next_piece(); });
      stream_.expires_after(limits_.body_progress);
      const auto [error, unused] = co_await asio::async_write(stream_, asio::buffer(piece.data(), piece.size()), use_tuple);
      piece = co_await making.result();
      if (error) throw ConnectionLost{};
    }
    co_return keep_alive;
  }

  asio::awaitable<void> refuse(const Refusal& refusal) {
    JsonReply reply = detail_reply(refusal.status, refusal.detail);
    reply.keep_alive(false);
    stream_.expires_after(limits_.body_progress);
    const auto [error, unused] = co_await http::async_write(stream_, reply, use_tuple);
    if (!error) co_await close_after_reply();
  }

  // Closing with unread request bytes would reset the connection, and the
  // reset can destroy the reply before the client reads it: say we are done,
  // then discard what still comes for a moment.
  asio::awaitable<void> close_after_reply() {
    boost::system::error_code ignored;
    stream_.socket().shutdown(asio::socket_base::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(1));
    std::vector<char> discard(64 * 1024);
    for (;;) {
      const auto [error, size] = co_await stream_.async_read_some(asio::buffer(discard), use_tuple);
      if (error) break;
    }
    stream_.close();
  }

  App::Server& server_;
  Connection& connection_;
  beast::tcp_stream& stream_;
  const HttpLimits& limits_;
  beast::flat_buffer buffer_;
  std::uint64_t limit_ = 0;
  std::uint64_t read_so_far_ = 0;
};

}  // namespace

asio::awaitable<void> serve_connection(App::Server& server, std::shared_ptr<Connection> connection) {
  Exchange exchange(server, *connection);
  co_await exchange.serve();
}

}  // namespace cofferly_serving::main
