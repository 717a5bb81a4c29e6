#pragma once
// The service served in-process on an ephemeral loopback port, and the few
// helpers its tests share.

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cofferly/json.hpp"
#include "cofferly_serving/main.hpp"
#include "scratch_files.hpp"

namespace service_test {

namespace fs = std::filesystem;
using cofferly::Json;

using cofferly_testing::read_file;
using cofferly_testing::TempDir;
using cofferly_testing::write_file;

// Points TMPDIR at a directory of the test's own for its duration, so a test
// can see every temporary file that the service leaves behind.
class OwnTmpdir {
 public:
  OwnTmpdir();
  ~OwnTmpdir();
  OwnTmpdir(const OwnTmpdir&) = delete;
  OwnTmpdir& operator=(const OwnTmpdir&) = delete;
  const fs::path& path() const { return dir_.path(); }
  // The names of the files in it.
  std::vector<std::string> files() const;

 private:
  TempDir dir_;
  std::optional<std::string> previous_;
};

// The service's routes with this default master key, listening on
// 127.0.0.1 until destroyed.
class ServedApp {
 public:
  explicit ServedApp(std::optional<std::string> default_master_key,
                     cofferly_serving::main::HttpLimits limits = {});
  ~ServedApp();
  ServedApp(const ServedApp&) = delete;
  ServedApp& operator=(const ServedApp&) = delete;

  // A client of this app; it waits as long as a request takes.
  std::unique_ptr<httplib::Client> client() const;
  int port() const { return port_; }

 private:
  cofferly_serving::main::App app_;
  int port_ = 0;
  std::thread listener_;
};

// What came back on a connection of our own: the first reply, anything
// the server sent after it, and whether it then closed the connection.
struct RawExchange {
  int status = 0;  // 0: no reply
  std::string head;
  std::string body;
  std::string after;   // bytes after the first reply, such as a second reply
  bool closed = false;  // closed within `close_wait` after the reply
};

// Sends `request` as it stands on a new connection to 127.0.0.1:`port` and
// reads the reply (of exact Content-Length) and whatever follows.
RawExchange raw_exchange(int port, std::string_view request,
                         std::chrono::milliseconds close_wait = std::chrono::milliseconds(1500));

// A connected TCP socket to 127.0.0.1:`port`; closed when destroyed.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  // False once the peer no longer takes bytes.
  bool send(std::string_view bytes);
  // Whether the peer closed the connection within `wait` (bytes that come
  // meanwhile are read and dropped).
  bool closed_within(std::chrono::milliseconds wait);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// One part of a multipart form.
struct Part {
  std::string name;
  std::string content;
  std::string filename;  // empty: a text field
};

// POST of a multipart/form-data body; fails the test when no reply came.
httplib::Result post_form(const ServedApp& app, const std::string& path, const std::vector<Part>& parts);

// The error reply's "detail", after checking that the body is a JSON object
// with that one member, holding text.
std::string error_detail(const httplib::Result& reply);

// Key material made once per test process: a key file for the password
// "pw" (few iterations, so tests stay quick) and its master key, and two
// unrelated master keys.
struct Keys {
  std::string keyfile_content;
  std::string derived_hex;
  std::string sent_hex;     // 64 digits, as a client would send it
  std::string default_hex;  // the service's default in the tests that set one
};
const Keys& keys();

// The plaintext of a package body under the key given as hex; nothing when
// that key does not open it.
std::optional<std::string> open_package(const std::string& package_text, const std::string& key_hex);

}  // namespace service_test
