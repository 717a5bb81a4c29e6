/*
 * Implements the test helpers. StartedProgram launches a program with posix_spawn, with its
 * standard streams redirected to files in a temporary directory of its own, and learns its exit
 * status by polling waitpid. StubService wraps each route in a recording handler on an httplib
 * server whose listen loop runs on its own thread. The recorded requests sit behind a mutex
 * because handlers run on server threads while the test reads them. Port 9008 counts as free when
 * a connection to it fails, waiting up to 10 s for an earlier listener to go.
 */
#include "test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace client_example_test {
namespace {

using namespace std::chrono_literals;

constexpr auto kLongestRun = 120s;
constexpr auto kPortRelease = 10s;

// Copies the test's environment, drops each variable named in changes, then appends those with a
// value. For example, {X: nullopt} removes X and {X: "1"} replaces any X with X=1.
std::vector<std::string> environment_with(const EnvironmentChanges& changes) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    // An entry without '=' gives npos, so its whole text is taken as the name.
    const std::string name(variable.substr(0, variable.find('=')));
    if (!changes.contains(name)) {
      environment.emplace_back(variable);
    }
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      environment.push_back(name + "=" + *value);
    }
  }
  return environment;
}

// The posix_spawn functions return an error number instead of setting errno, so the number is
// passed in.
void check(int error, const char* what) {
  if (error != 0) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(error));
  }
}

bool something_listens_on_service_port() {
  // If socket fails, connect fails too and the port counts as free.
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kServicePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

}  // namespace

StartedProgram::StartedProgram(const fs::path& program, const fs::path& working_dir,
                               std::string_view input, const EnvironmentChanges& environment) {
  // The input goes to a file first, so the child reads it as ordinary standard input and meets end
  // of input right after it.
  write_file(streams_.path() / "in", input);
  const std::string in = (streams_.path() / "in").string();
  const std::string out = (streams_.path() / "out").string();
  const std::string err = (streams_.path() / "err").string();

  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The chdir is added after the three opens, so the stream files are opened before the child
  // changes directory; the test's own directory never changes.
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

  const std::string program_path = program.string();
  // argv holds only the program path. envp points into environment_texts, which must stay alive
  // until posix_spawn returns.
  std::vector<char*> argv = {const_cast<char*>(program_path.c_str()), nullptr};
  std::vector<std::string> environment_texts = environment_with(environment);
  std::vector<char*> envp;
  for (std::string& text : environment_texts) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);

  const int error = posix_spawn(&pid_, program_path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  check(error, ("starting " + program_path).c_str());
}

// A program not yet reaped gets SIGTERM and is waited for, so no child outlives the object.
StartedProgram::~StartedProgram() {
  if (!wait_status_) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

bool StartedProgram::has_exited() {
  if (!wait_status_) {
    int status = 0;
    // WNOHANG returns at once. The status is stored because a child can be reaped only once, and
    // later calls rely on the stored value.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      wait_status_ = status;
    }
  }
  return wait_status_.has_value();
}

ProgramRun StartedProgram::wait() {
  const auto deadline = std::chrono::steady_clock::now() + kLongestRun;
  // Polls every 5 ms until the program exits or the two-minute limit passes.
  while (!has_exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  if (!has_exited()) {
    ADD_FAILURE() << "the program did not end within " << kLongestRun.count() << " s; killed";
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    wait_status_ = status;
  }
  // A program ended by a signal, including the SIGKILL above, reports -1.
  return ProgramRun{.status = WIFEXITED(*wait_status_) ? WEXITSTATUS(*wait_status_) : -1,
                    .out = read_file(streams_.path() / "out"),
                    .err = read_file(streams_.path() / "err")};
}

// Reads the file as it stands, so it works while the program still runs, as RunningService needs
// when the service fails to start.
std::string StartedProgram::err() const { return read_file(streams_.path() / "err"); }

ProgramRun run_client(const fs::path& working_dir, std::string_view input) {
  // wait reaps the child before the temporary is destroyed, so its destructor sends no signal.
  return StartedProgram(COFFERLY_CLIENT_EXAMPLE_PROGRAM, working_dir, input).wait();
}

StubService::StubService(std::map<std::string, Handler> replies) {
  // Each default reply below is used only when replies has no entry for the same "METHOD /path".
  route("GET", "/health",
        [](const httplib::Request&, httplib::Response& res) {
          res.set_content(R"({"status":"ok"})", "application/json");
        },
        replies);
  route("POST", "/generate-keyfile",
        [](const httplib::Request&, httplib::Response& res) {
          const nlohmann::ordered_json reply = {{"keyfile_content", kKeyfileContent},
                                                {"master_key", kMasterKey}};
          res.set_content(reply.dump(), "application/json");
        },
        replies);
  route("POST", "/encrypt-file",
        [](const httplib::Request& req, httplib::Response& res) {
          // The package is the prefix followed by the uploaded bytes, e.g. "abc" comes back as
          // "sealed:abc".
          res.set_content(std::string(kSealPrefix) + req.get_file_value("file").content,
                          "application/json");
        },
        replies);
  route("POST", "/decrypt-file",
        [](const httplib::Request& req, httplib::Response& res) {
          const std::string package = req.get_file_value("file").content;
          // Anything without the prefix gets status 500 in the service's error form.
          if (!package.starts_with(kSealPrefix)) {
            error_reply(500, "not sealed by this stub")(req, res);
            return;
          }
          res.set_content(package.substr(kSealPrefix.size()), "application/octet-stream");
        },
        replies);

  // Waits up to 10 s for an earlier listener to go, then refuses to start instead of sharing the
  // port.
  if (!service_port_is_free()) {
    throw std::runtime_error("another program listens on port " + std::to_string(kServicePort) +
                             ": cannot start the stub service");
  }
  // Like the service, with SO_REUSEPORT, so that connections the service
  // closed a moment ago cannot keep the port; SO_REUSEADDR for the stub's own.
  server_.set_socket_options([](socket_t socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  });
  if (!server_.bind_to_port("127.0.0.1", kServicePort)) {
    throw std::runtime_error("cannot bind the stub service to port " + std::to_string(kServicePort));
  }
  // listen_after_bind blocks, so it runs on its own thread; the destructor's stop ends it before
  // the join.
  serving_ = std::thread([this] { server_.listen_after_bind(); });
}

StubService::~StubService() {
  server_.stop();
  serving_.join();
}

void StubService::route(const std::string& method, const std::string& path, Handler own_reply,
                        const std::map<std::string, Handler>& replies) {
  // Keys look like "GET /health", the same form request_lines produces.
  const auto replaced = replies.find(method + " " + path);
  Handler reply = replaced != replies.end() ? replaced->second : std::move(own_reply);
  // The request is recorded before the reply runs, so requests answered by a replacing handler are
  // counted too. Form parts other than "file" go into fields.
  Handler recorded = [this, reply](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest request{.method = req.method, .path = req.path, .body = req.body, .file_content = {}, .fields = {}};
    for (const auto& [name, part] : req.files) {
      if (name == "file") {
        request.file_content = part.content;
      } else {
        request.fields[name] = part.content;
      }
    }
    {
      // Handlers run on server threads, so appending is guarded by the same mutex requests()
      // takes.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    reply(req, res);
  };
  if (method == "GET") {
    server_.Get(path, recorded);
  } else {
    server_.Post(path, recorded);
  }
}

// Returns a copy made under the lock, so the caller can use it while more requests arrive.
std::vector<RecordedRequest> StubService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> StubService::request_lines() const {
  std::vector<std::string> lines;
  for (const RecordedRequest& request : requests()) {
    lines.push_back(request.method + " " + request.path);
  }
  return lines;
}

bool service_port_is_free() {
  const auto deadline = std::chrono::steady_clock::now() + kPortRelease;
  // Polls every 50 ms; it returns false only when something still listens after the 10 s deadline.
  while (something_listens_on_service_port()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

StubService::Handler error_reply(int status, std::string_view detail) {
  // detail is copied into the closure, so the handler does not refer to the caller's storage after
  // this returns.
  return [status, detail = std::string(detail)](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(nlohmann::json{{"detail", detail}}.dump(), "application/json");
  };
}

}  // namespace client_example_test
