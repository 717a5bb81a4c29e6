// Requests as an attacker or a careless client writes them, sent on raw
// sockets: the status of the first reply, whether the connection is closed
// after it, and that no request hidden in a body is ever answered.

#include <gtest/gtest.h>

#include "json_text.hpp"
#include "service_test_support.hpp"

namespace service_test {
namespace {

// A complete request of its own. The JSON is exactly 34 bytes, matching its Content-Length. It is
// placed in bodies that must be refused or skipped. If the server ever parsed it as a second
// request, exchange.after would hold a reply.
const std::string kHiddenRequest =
    "POST /generate-keyfile HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 34\r\n\r\n"
    R"({"password": "p", "iterations": 1})";

// Every line in head_lines must end in CRLF. This adds the Host line and the blank line that ends
// the head, then the body as given.
std::string request(const std::string& head_lines, const std::string& body = "") {
  return head_lines + "Host: x\r\n\r\n" + body;
}

// Opens one part under boundary "b" with the given extra header lines and the blank line. No
// closing delimiter is added, so whatever follows becomes that part's data.
std::string form_start(const std::string& part_headers) {
  return "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"m\"\r\n" + part_headers + "\r\n";
}

// status is the expected status of the first reply. closes says whether the server must end the
// connection after it.
struct FramingCase {
  std::string what;
  std::string request;
  int status;
  bool closes;
};

TEST(HttpFraming, RefusesWhatRfc9112RefusesAndClosesWhereABodyStaysUnread) {
  const ServedApp app(keys().default_hex);
  const std::string upload_head = "POST /encrypt-file HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n";
  const std::string health = "GET /health HTTP/1.1\r\n";
  const std::string json_post = "POST /generate-keyfile HTTP/1.1\r\nContent-Type: application/json\r\n";
  const std::string small_json = R"({"password": "p", "iterations": 1})";

  // "22" in hex is 34, the length of small_json. 18446744073709551621 is 2^64+5 and does not fit
  // in 64 bits, so it is a 400, not a 413. A duplicated Content-Length is refused even when both
  // values agree. Content-Length together with chunked is refused in either order. A body on
  // /health is still answered with 200, but the connection closes because the body is left unread.
  const std::vector<FramingCase> cases = {
      {"a plain request", request(health), 200, false},
      {"a chunked body", request(json_post + "Transfer-Encoding: chunked\r\n", "22\r\n" + small_json + "\r\n0\r\n\r\n"),
       200, false},
      {"a Content-Length of 100 GB",
       request(upload_head + "Content-Length: 100000000000000\r\n", form_start("") + kHiddenRequest), 413, true},
      {"a Content-Length of -1", request(upload_head + "Content-Length: -1\r\n", kHiddenRequest), 400, true},
      {"a Content-Length of 2^64+5",
       request(upload_head + "Content-Length: 18446744073709551621\r\n", kHiddenRequest), 400, true},
      {"two different Content-Lengths",
       request(json_post + "Content-Length: 34\r\nContent-Length: 5\r\n", small_json), 400, true},
      {"the same Content-Length twice",
       request(json_post + "Content-Length: 34\r\nContent-Length: 34\r\n", small_json), 400, true},
      {"Content-Length with chunked",
       request(json_post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + kHiddenRequest), 400,
       true},
      {"chunked with Content-Length",
       request(json_post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n" + kHiddenRequest), 400,
       true},
      {"a bad chunk size", request(json_post + "Transfer-Encoding: chunked\r\n", "zz\r\n" + kHiddenRequest), 400, true},
      {"gzip coding", request(json_post + "Transfer-Encoding: gzip\r\n", kHiddenRequest), 501, true},
      {"gzip then chunked", request(json_post + "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), 501, true},
      {"a header field of 17 KiB", request(health + "X-Pad: " + std::string(17 * 1024, 'a') + "\r\n"), 431, true},
      {"a request line of 17 KiB", request("GET /" + std::string(17 * 1024, 'a') + " HTTP/1.1\r\n"), 431, true},
      {"a request line that is no HTTP", request("HELLO\r\n"), 400, true},
      {"a part header of 17 KiB hiding a request",
       request(upload_head + "Content-Length: 3000000\r\n",
               form_start("X-Pad: " + std::string(17 * 1024, 'a') + "\r\n") + kHiddenRequest +
                   std::string(3000000, 'z')),
       400, true},
      {"a body on a route that takes none", request(health + "Content-Length: 200\r\n", std::string(200, 'x')), 200,
       true},
      {"a body on an unknown path", request("POST /nowhere HTTP/1.1\r\nContent-Length: 2\r\n", "{}"), 404, true},
  };
  // Three checks apply to every case. exchange.after must be empty, so no hidden request is ever
  // answered. A closing reply must say "Connection: close". Any reply of 400 or above must carry a
  // JSON body with a non-empty string "detail".
  for (const FramingCase& framing : cases) {
    SCOPED_TRACE(framing.what);
    const RawExchange exchange = raw_exchange(app.port(), framing.request);
    EXPECT_EQ(exchange.status, framing.status) << exchange.head << exchange.body;
    EXPECT_EQ(exchange.closed, framing.closes) << exchange.head;
    EXPECT_EQ(exchange.after, "") << "a second reply on the connection";
    if (framing.closes) {
      EXPECT_NE(exchange.head.find("Connection: close"), std::string::npos) << exchange.head;
    }
    if (exchange.status >= 400) {
      const Json body = cofferly::json_text::parse(exchange.body);
      EXPECT_TRUE(body["detail"].is_string() && !body["detail"].get<std::string>().empty()) << exchange.body;
    }
  }
}

// A Range of bytes 0-9 is ignored on both a body route and a bodiless one. The reply is 200, its
// Content-Length equals the body received, the body is longer than 10 bytes, and the connection
// stays open.
TEST(HttpFraming, IgnoresRangeAndSendsEveryReplyWhole) {
  const ServedApp app(keys().default_hex);
  const std::string upload = std::string(5000, 'm');
  const std::string body = form_start("") + upload + "\r\n--b--\r\n";
  for (const std::string path : {"/encrypt-file", "/health"}) {
    SCOPED_TRACE(path);
    // Only the upload declares a Content-Length, because the GET carries no body.
    const std::string head = path == "/health" ? "GET /health HTTP/1.1\r\n"
                                               : "POST /encrypt-file HTTP/1.1\r\nContent-Type: multipart/form-data; "
                                                 "boundary=b\r\nContent-Length: " +
                                                     std::to_string(body.size()) + "\r\n";
    const RawExchange exchange =
        raw_exchange(app.port(), request(head + "Range: bytes=0-9\r\n", path == "/health" ? "" : body));
    EXPECT_EQ(exchange.status, 200) << exchange.head;
    EXPECT_NE(exchange.head.find("Content-Length: " + std::to_string(exchange.body.size()) + "\r\n"), std::string::npos);
    EXPECT_GT(exchange.body.size(), 10u);
    EXPECT_FALSE(exchange.closed);
    EXPECT_EQ(exchange.after, "");
  }
}

TEST(HttpFraming, AnswersRequestsSentOneAfterAnotherOnOneConnection) {
  const ServedApp app(std::nullopt);
  const std::string health = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  // Two requests arrive in one send. The second reply must follow the first on the same
  // connection, and the connection stays open.
  const RawExchange exchange = raw_exchange(app.port(), health + health);
  EXPECT_EQ(exchange.status, 200);
  EXPECT_TRUE(exchange.after.starts_with("HTTP/1.1 200 OK\r\n")) << exchange.after;
  EXPECT_FALSE(exchange.closed);
}

TEST(HttpFraming, ARefusedBodyOfAnyRouteIsTooLargeWithAClearDetail) {
  cofferly_serving::main::HttpLimits limits;
  limits.upload_size = 1000;
  const ServedApp app(keys().default_hex, limits);
  // Hex 258 is 600, so the chunked body has two 600-byte chunks. Its 1200 bytes exceed upload_size
  // of 1000 only once the second chunk arrives. The detail must state the 1000-byte limit.
  const std::string chunk(600, 'x');
  const std::string chunked_upload = "POST /decrypt-file HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                                     "Transfer-Encoding: chunked\r\n";
  const RawExchange chunked =
      raw_exchange(app.port(), request(chunked_upload, "258\r\n" + chunk + "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n"));
  EXPECT_EQ(chunked.status, 413);
  EXPECT_TRUE(chunked.closed);
  EXPECT_NE(chunked.body.find("1000 bytes"), std::string::npos) << chunked.body;

  // The declared 2000000 bytes alone bring the 413 and the close, though only 100 body bytes are
  // ever sent.
  const RawExchange json = raw_exchange(
      app.port(), request("POST /generate-keyfile HTTP/1.1\r\nContent-Length: 2000000\r\n", std::string(100, ' ')));
  EXPECT_EQ(json.status, 413);
  EXPECT_TRUE(json.closed);
}

}  // namespace
}  // namespace service_test
