#pragma once
// Runs the example client as a user would (its own process, answers on
// standard input, a working directory of its own) and stands in for the
// service on port 9008 where a test needs to shape its replies.

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scratch_files.hpp"

namespace client_example_test {

namespace fs = std::filesystem;

inline constexpr int kServicePort = 9008;

// True when nothing listens on the service's port (waiting a few seconds for
// a service of an earlier test to go), so a test that needs no service, or
// starts its own, can rely on it.
bool service_port_is_free();

using cofferly_testing::read_file;
using cofferly_testing::TempDir;
using cofferly_testing::write_file;

struct ProgramRun {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Environment of a started program: the test's own, with these variables
// removed (nullopt) or set.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// A program started in the background, its output kept in files. Ended with
// SIGTERM when it is destroyed.
class StartedProgram {
 public:
  StartedProgram(const fs::path& program, const fs::path& working_dir, std::string_view input,
                 const EnvironmentChanges& environment = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  bool has_exited();
  // Waits for the end of the program, killing it after two minutes (and
  // failing the test) so a hung client cannot hold the suite.
  ProgramRun wait();
  std::string err() const;

 private:
  TempDir streams_;
  pid_t pid_ = -1;
  std::optional<int> wait_status_;
};

// The client run once in `working_dir` with `input` as its standard input.
ProgramRun run_client(const fs::path& working_dir, std::string_view input);

// What the client sent in one request.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;                            // JSON requests
  std::string file_content;                    // the file part "file" of a form
  std::map<std::string, std::string> fields;   // the text fields of a form
};

// An HTTP server on 127.0.0.1:9008, where nothing else may listen, that stands in for the service: it keeps
// a key file and master key of its own, "encrypts" by putting a prefix before
// the upload and "decrypts" by taking it off. Any route can be given a reply
// of its own; every request is recorded.
class StubService {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  static constexpr std::string_view kKeyfileContent =
      R"({"keyinfo": "{\"salt\": \"c2FsdHNhbHRzYWx0c2FsdA==\", \"iterations\": 200000, )"
      R"(\"dklen\": 32, \"prf\": \"PBKDF2-HMAC-SHA256\"}", "created_at": "2024-05-06T07:08:09.123456+00:00"})";
  static constexpr std::string_view kMasterKey =
      "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  static constexpr std::string_view kSealPrefix = "sealed:";

  // `replies` maps "METHOD /path" to a handler that replaces the stub's own.
  explicit StubService(std::map<std::string, Handler> replies = {});
  ~StubService();
  StubService(const StubService&) = delete;
  StubService& operator=(const StubService&) = delete;

  std::vector<RecordedRequest> requests() const;
  // "METHOD /path" of every request, in order.
  std::vector<std::string> request_lines() const;

 private:
  void route(const std::string& method, const std::string& path, Handler own_reply,
             const std::map<std::string, Handler>& replies);

  httplib::Server server_;
  std::thread serving_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// A reply in the form of the service's own failures: the status and a JSON
// object with "detail".
StubService::Handler error_reply(int status, std::string_view detail);

}  // namespace client_example_test
