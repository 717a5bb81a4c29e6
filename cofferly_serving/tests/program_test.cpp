// The program cofferly-serving as a user starts it: its working directory,
// its environment and .env file, the fatal start-up check, and stopping it
// with a signal. The tests that get as far as serving take port 9008.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "service_test_support.hpp"

namespace service_test {
namespace {

using namespace std::chrono_literals;

const std::string kFatalText =
    "FATAL: 环境变量 COFFERLLY_MASTER_KEY 未设置或格式错误！\n"
    "       必须是 64 位十六进制字符串（32 字节）。\n"
    "       示例：a7e3c9f1b5d2e8a4c6f0b3d7e1a9c5f2b8d4e6a0c3f7b1d9e5a2c8f4b6d0e3a7\n";

extern "C" char** environ;

// The program started in `working_dir` with `arguments` and the test's
// environment, less COFFERLLY_MASTER_KEY, plus `environment`.
class Program {
 public:
  Program(const fs::path& working_dir, const std::map<std::string, std::string>& environment,
          std::vector<std::string> arguments = {}) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (!std::string_view(*variable).starts_with("COFFERLLY_MASTER_KEY=")) variables.emplace_back(*variable);
    }
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string stderr_path = (streams_.path() / "stderr").string();
    std::vector<char*> argv{const_cast<char*>(COFFERLY_SERVING_PROGRAM)};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      const int stderr_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int stdout_fd = ::open((streams_.path() / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (stderr_fd < 0 || stdout_fd < 0 || ::dup2(stderr_fd, 2) < 0 || ::dup2(stdout_fd, 1) < 0 ||
          ::chdir(working_dir.c_str()) != 0) {
        ::_exit(127);
      }
      ::execve(COFFERLY_SERVING_PROGRAM, argv.data(), envp.data());
      ::_exit(127);
    }
  }

  ~Program() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status; -1 when it ended by a signal or was still running
  // after `limit` (then it is killed).
  int wait(std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      } else if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        status_ = -1;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return *status_;
  }

  void signal(int signal_number) { ::kill(pid_, signal_number); }

  std::string err() const { return read_file(streams_.path() / "stderr"); }
  std::string out() const { return read_file(streams_.path() / "stdout"); }

 private:
  TempDir streams_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Whether GET /health on port 9008 answered 200 within a few seconds.
bool serves_health() {
  httplib::Client client("127.0.0.1", 9008);
  client.set_connection_timeout(1s);
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (const httplib::Result reply = client.Get("/health"); reply && reply->status == 200) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

// --help answers on standard output; anything else is refused on standard
// error. Neither starts the service, which would make "tmp" first.
TEST(Program, AnswersHelpAndRefusesAnyOtherArgumentWithoutStarting) {
  const std::string usage = "usage: cofferly-serving [--help]\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 2, "", usage},
      {{"--port", "9009"}, 2, "", usage},
      {{"--help", "--help"}, 2, "", usage},
      {{""}, 2, "", usage},
  };
  for (const auto& [arguments, status, out, err] : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const TempDir dir;
    Program program(dir.path(), {{"COFFERLLY_MASTER_KEY", keys().default_hex}}, arguments);
    EXPECT_EQ(program.wait(), status);
    EXPECT_EQ(program.out(), out);
    EXPECT_EQ(program.err(), err);
    EXPECT_FALSE(fs::exists(dir.path() / "tmp"));
  }
}

// Characters as the key's text has them: a byte that is not valid UTF-8
// counts as one.
TEST(Program, StopsAtStartUpWhenTheDefaultMasterKeyIsNot64CharactersLong) {
  const std::vector<std::string> wrong_keys = {
      std::string(63, 'a'),
      std::string(65, 'a'),
      "",
      std::string(64, 'a') + "\x82",      // a continuation byte alone
      std::string(63, 'a') + "\xe2\x82",  // a sequence cut short: two characters
  };
  for (const std::string& key : wrong_keys) {
    SCOPED_TRACE(::testing::PrintToString(key));
    const TempDir dir;
    Program program(dir.path(), {{"COFFERLLY_MASTER_KEY", key}});
    EXPECT_EQ(program.wait(), 1);
    EXPECT_EQ(program.err(), kFatalText);
    EXPECT_EQ(program.out(), "");
    EXPECT_TRUE(fs::is_directory(dir.path() / "tmp"));
  }
}

TEST(Program, AnEnvFileInAParentDirectoryWinsOverTheEnvironment) {
  const TempDir dir;
  fs::create_directories(dir.path() / "service" / "tmp");  // tmp there already: no harm
  write_file(dir.path() / ".env", "# the service's settings\nexport COFFERLLY_MASTER_KEY='" + std::string(63, 'b') + "'\n");
  Program program(dir.path() / "service", {{"COFFERLLY_MASTER_KEY", keys().default_hex}});
  EXPECT_EQ(program.wait(), 1);
  EXPECT_EQ(program.err(), kFatalText);
}

TEST(Program, NamesTheLineOfAnEnvFileThatItCannotRead) {
  const TempDir dir;
  write_file(dir.path() / ".env", "A=1\nCOFFERLLY_MASTER_KEY=\"secret value\n");
  Program program(dir.path(), {});
  EXPECT_EQ(program.wait(), 1);
  EXPECT_EQ(program.err(), "cofferly: error: cannot read " + (dir.path() / ".env").string() +
                               ", line 2: unterminated double-quoted value\n");
}

TEST(Program, ServesUntilSigtermOrSigintAndThenEndsWithStatus0) {
  const std::vector<std::pair<int, std::string>> stops = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
  for (const auto& [signal_number, name] : stops) {
    SCOPED_TRACE(name);
    const TempDir dir;
    // The environment's key would stop the start; the file's is 64
    // characters, hex or not, so the service starts.
    write_file(dir.path() / ".env", "COFFERLLY_MASTER_KEY=" + std::string(64, 'z') + "\n");
    Program program(dir.path(), {{"COFFERLLY_MASTER_KEY", "short"}});
    ASSERT_TRUE(serves_health()) << program.err();
    EXPECT_TRUE(fs::is_directory(dir.path() / "tmp"));

    program.signal(signal_number);
    EXPECT_EQ(program.wait(), 0) << program.err();
    EXPECT_EQ(program.err(), "");
  }
}

// A multipart upload to /encrypt-file of `size` bytes, the key first, cut
// in two: the head with the first half, and the rest.
std::pair<std::string, std::string> encrypt_upload_in_two(std::size_t size) {
  const std::string form = "--b\r\nContent-Disposition: form-data; name=\"master_key_content\"\r\n\r\n" +
                           keys().sent_hex + "\r\n--b\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"m\"\r\n\r\n" + std::string(size, 'm') + "\r\n--b--\r\n";
  const std::string head = "POST /encrypt-file HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                           "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n";
  const std::size_t half = form.size() / 2;
  return {head + form.substr(0, half), form.substr(half)};
}

// Reads one reply to its end or to the connection's end: the status and
// whether the body was as long as its Content-Length said.
std::pair<int, bool> read_reply(RawConnection& connection) {
  std::string received;
  std::size_t head_end = std::string::npos;
  std::size_t length = 0;
  char piece[65536];
  for (;;) {
    const ssize_t got = ::recv(connection.fd(), piece, sizeof piece, 0);
    if (got <= 0) break;
    received.append(piece, static_cast<std::size_t>(got));
    if (head_end == std::string::npos) {
      head_end = received.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      const std::size_t at = received.find("Content-Length: ");
      if (at == std::string::npos || at > head_end) return {0, false};
      length = std::stoul(received.substr(at + 16));
    }
    if (received.size() - head_end - 4 >= length) break;
  }
  if (head_end == std::string::npos) return {0, false};
  return {std::stoi(received.substr(9, 3)), received.size() - head_end - 4 == length};
}

TEST(Program, FinishesAnUploadInFlightWholeOnSigtermAndThenEnds) {
  const TempDir dir;
  Program program(dir.path(), {});
  ASSERT_TRUE(serves_health()) << program.err();
  const auto [first_half, second_half] = encrypt_upload_in_two(64 << 20);
  RawConnection upload(9008);
  ASSERT_TRUE(upload.send(first_half));
  RawConnection idle(9008);

  program.signal(SIGTERM);
  std::this_thread::sleep_for(200ms);
  const bool rest_sent = upload.send(second_half);
  const auto [status, whole] = read_reply(upload);
  // The whole reply, or a connection closed without one: never a short 200.
  if (status != 0) {
    EXPECT_TRUE(rest_sent);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(whole);
  }
  EXPECT_TRUE(idle.closed_within(5s));
  EXPECT_EQ(program.wait(20s), 0) << program.err();
}

TEST(Program, EndsAfterTheGraceWhileAKeyDerivationRunsOrAtOnceOnASecondSignal) {
  const std::string endless = "POST /generate-keyfile HTTP/1.1\r\nHost: x\r\nContent-Length: 53\r\n\r\n"
                              R"({"password": "p", "iterations": 1000000000000000000})";
  for (const bool second_signal : {false, true}) {
    SCOPED_TRACE(second_signal ? "two signals" : "one signal");
    const TempDir dir;
    Program program(dir.path(), {});
    ASSERT_TRUE(serves_health()) << program.err();
    RawConnection derivation(9008);
    ASSERT_TRUE(derivation.send(endless));
    std::this_thread::sleep_for(300ms);

    const auto start = std::chrono::steady_clock::now();
    program.signal(SIGTERM);
    if (second_signal) {
      std::this_thread::sleep_for(200ms);
      program.signal(SIGTERM);
      EXPECT_NE(program.wait(5s), -1) << "still running after a second signal";
    } else {
      EXPECT_EQ(program.wait(30s), 0);
      EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);  // the grace was given
    }
    EXPECT_TRUE(derivation.closed_within(1s));
  }
}

TEST(Program, LeavesNoFileInTheTemporaryDirectoryWhenKilledMidRequest) {
  const TempDir dir;
  const TempDir tmpdir;
  Program program(dir.path(), {{"TMPDIR", tmpdir.path().string()}});
  ASSERT_TRUE(serves_health()) << program.err();
  const std::string form_head = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"m.enc\"\r\n\r\n"
                                "{\"version\": 1, \"cipher\": \"AES-GCM\", \"ciphertext\": \"" +
                                std::string(1 << 20, 'A');
  RawConnection upload(9008);
  ASSERT_TRUE(upload.send("POST /decrypt-file HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                          "Content-Length: 100000000\r\n\r\n" + form_head));
  std::this_thread::sleep_for(500ms);  // the request's files exist now
  program.signal(SIGKILL);
  program.wait();
  EXPECT_TRUE(fs::is_empty(tmpdir.path()));
}

TEST(Program, StartsWithAKeyOf64CharactersCountingABrokenByteAsOne) {
  const TempDir dir;
  Program program(dir.path(), {{"COFFERLLY_MASTER_KEY", "\x82" + std::string(63, 'z')}});
  ASSERT_TRUE(serves_health()) << program.err();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0) << program.err();
}

}  // namespace
}  // namespace service_test
