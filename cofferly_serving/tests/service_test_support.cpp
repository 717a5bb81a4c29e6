/*
 * Support code for tests of the HTTP service: it runs the real routes in-process on a loopback
 * port, and offers ways to talk to that port. Tests use it through HTTP clients, multipart form
 * posts or raw sockets that see exactly what bytes come back and whether the server closes.
 * OwnTmpdir redirects TMPDIR for a test's lifetime so the files the service creates can be listed.
 * keys() builds key material once per process, open_package decrypts a returned package, and
 * error_detail checks the JSON error shape, so tests can check results end to end.
 */
#include "service_test_support.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cofferly/encryption.hpp"
#include "hex.hpp"
#include "json_text.hpp"
#include "cofferly/keymanager.hpp"
#include "cofferly/startup.hpp"

namespace service_test {

using cofferly_serving::main::App;

// Keeps the earlier TMPDIR, if any, so the destructor can put it back; previous_ stays empty when
// none was set.
OwnTmpdir::OwnTmpdir() {
  if (const char* previous = std::getenv("TMPDIR")) previous_ = previous;
  ::setenv("TMPDIR", dir_.path().c_str(), 1);
}

// Restores the state found at construction: the old value, or no TMPDIR at all when there was
// none.
OwnTmpdir::~OwnTmpdir() {
  if (previous_) {
    ::setenv("TMPDIR", previous_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

std::vector<std::string> OwnTmpdir::files() const {
  std::vector<std::string> names;
  // Only direct entries, as bare file names, in the order the directory iterator yields them, not
  // sorted.
  for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
  return names;
}

ServedApp::ServedApp(std::optional<std::string> default_master_key, cofferly_serving::main::HttpLimits limits)
    : app_(cofferly_serving::main::app_settings()) {
  cofferly::ensure_started();
  app_.set_limits(limits);
  cofferly_serving::main::register_routes(app_, std::move(default_master_key));
  // The port is bound here, so port_ is known and connectable when the constructor returns; the
  // thread below only runs the accept loop.
  port_ = app_.bind_to_any_port("127.0.0.1");
  // The socket listens from here on: requests wait in its queue until the
  // listener takes them.
  listener_ = std::thread([this] { app_.listen_after_bind(); });
}

// The existing wait also covers a test that ends before the listener thread starts; without it,
// join() below could block.
ServedApp::~ServedApp() {
  // stop() takes effect only once the server runs.
  while (!app_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  app_.stop();
  // Joined after stop() so the thread no longer uses app_ when the members are destroyed.
  listener_.join();
}

std::unique_ptr<httplib::Client> ServedApp::client() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  // Long timeouts so large or slow requests are not cut off by the client's defaults.
  client->set_read_timeout(std::chrono::minutes(5));
  client->set_write_timeout(std::chrono::minutes(5));
  return client;
}

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // ADD_FAILURE does not end the test; fd_ is kept as it is, so a socket that was made but failed
  // to connect is still closed by the destructor.
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to port " << port;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because send may take only part of the bytes; each round waits up to 5 seconds for
// writability. MSG_NOSIGNAL turns a closed peer into an error return rather than a SIGPIPE that
// would end the process.
bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd ready{fd_, POLLOUT, 0};
    if (::poll(&ready, 1, 5000) != 1) return false;
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

namespace {

// Reads what arrives within `wait`; false when nothing came. `closed` is
// set when the peer closed (or reset) the connection.
bool read_some(int fd, std::string& into, std::chrono::milliseconds wait, bool& closed) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return false;
  char piece[65536];
  const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
  // 0 is an orderly close and a negative value an error such as a reset; both count as closed.
  if (got <= 0) {
    closed = true;
    return false;
  }
  into.append(piece, static_cast<std::size_t>(got));
  return true;
}

}  // namespace

bool RawConnection::closed_within(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string dropped;
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // At least 1 ms so poll still waits once the deadline is almost reached; a poll timeout
    // without a close ends the loop, giving false.
    if (!read_some(fd_, dropped, std::max(left, std::chrono::milliseconds(1)), closed) && !closed) break;
    // Dropped each round so a chatty peer cannot make the buffer grow.
    dropped.clear();
  }
  return closed;
}

RawExchange raw_exchange(int port, std::string_view request, std::chrono::milliseconds close_wait) {
  RawConnection connection(port);
  // The server may answer and close before it has taken the whole request.
  connection.send(request);
  RawExchange exchange;
  std::string received;
  bool closed = false;
  std::size_t head_end = std::string::npos;
  // Each read waits up to 10 seconds; if the head never completes, status stays 0 and only closed
  // is filled in.
  while (head_end == std::string::npos && !closed) {
    if (!read_some(connection.fd(), received, std::chrono::seconds(10), closed)) break;
    head_end = received.find("\r\n\r\n");
  }
  if (head_end == std::string::npos) {
    exchange.closed = closed;
    return exchange;
  }
  exchange.head = received.substr(0, head_end + 4);
  // In "HTTP/1.1 200 OK" characters 9 to 11 are "200".
  exchange.status = std::stoi(exchange.head.substr(9, 3));
  std::size_t length = 0;
  // Matches this exact spelling only; with no such header, length is 0 and every byte after the
  // head goes to after.
  if (const auto at = exchange.head.find("Content-Length: "); at != std::string::npos) {
    // stoul stops at the CR, so "Content-Length: 42\r\n" gives 42.
    length = std::stoul(exchange.head.substr(at + 16));
  }
  received.erase(0, head_end + 4);
  while (received.size() < length && !closed) {
    if (!read_some(connection.fd(), received, std::chrono::seconds(10), closed)) break;
  }
  exchange.body = received.substr(0, length);
  // min covers a connection that closed before the whole body came.
  exchange.after = received.substr(std::min(length, received.size()));
  const auto deadline = std::chrono::steady_clock::now() + close_wait;
  // Unlike closed_within, bytes here are kept in after, so a second reply can be seen; a timeout
  // without close ends the wait.
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!read_some(connection.fd(), exchange.after, std::max(left, std::chrono::milliseconds(1)), closed)) {
      if (!closed) break;
    }
  }
  exchange.closed = closed;
  return exchange;
}

httplib::Result post_form(const ServedApp& app, const std::string& path, const std::vector<Part>& parts) {
  httplib::MultipartFormDataItems items;
  for (const Part& part : parts) {
    // A part with a filename is sent as a file of type application/octet-stream; an empty filename
    // gives a text field with no content type.
    items.push_back({.name = part.name,
                     .content = part.content,
                     .filename = part.filename,
                     .content_type = part.filename.empty() ? "" : "application/octet-stream"});
  }
  httplib::Result reply = app.client()->Post(path, items);
  // Non-fatal: the result is returned even when no reply came, so callers must test it before use.
  EXPECT_TRUE(reply) << "no reply: " << httplib::to_string(reply.error());
  return reply;
}

// The checks are non-fatal; with no reply it returns "<no reply>" unchecked, and with no string
// detail it returns "<no detail>" after the failed expectation.
std::string error_detail(const httplib::Result& reply) {
  if (!reply) return "<no reply>";
  EXPECT_EQ(reply->status, 500) << reply->body;
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  const Json body = cofferly::json_text::parse(reply->body);
  EXPECT_TRUE(body.is_object() && body.size() == 1 && body.contains("detail") && body["detail"].is_string())
      << reply->body;
  return body.value("detail", std::string("<no detail>"));
}

const Keys& keys() {
  // A function-local static is initialized once, safely across threads, so the key derivation runs
  // once however many tests call keys().
  static const Keys made = [] {
    auto [keyinfo, master_key] = cofferly::keymanager::KeyManager::generate_keyinfo("pw", 1000);
    const Json keyfile{{"keyinfo", keyinfo.to_json()}, {"created_at", "2026-01-01T00:00:00+00:00"}};
    return Keys{.keyfile_content = cofferly::json_text::indented(keyfile),
                .derived_hex = cofferly::hex::encode(master_key),
                .sent_hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
                .default_hex = "a7e3c9f1b5d2e8a4c6f0b3d7e1a9c5f2b8d4e6a0c3f7b1d9e5a2c8f4b6d0e3a7"};
  }();
  return made;
}

std::optional<std::string> open_package(const std::string& package_text, const std::string& key_hex) {
  // An exception from decoding key_hex is outside the try and reaches the caller; only parse and
  // decrypt failures become nullopt.
  const cofferly::SecretBytes key = cofferly::hex::decode(key_hex);
  try {
    const cofferly::Bytes plain =
        cofferly::encryption::FileEncryptor::decrypt_package_to_memory(cofferly::json_text::parse(package_text), key);
    return std::string(plain.begin(), plain.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace service_test
