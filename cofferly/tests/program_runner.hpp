#pragma once
// Runs a program as a user would, in a scratch directory, and gives back what
// it printed on each stream and its exit status. Also the scratch directory
// itself, and the whole-file helpers, for the command-line tests.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "scratch_files.hpp"

extern char** environ;

namespace clitest {

namespace fs = std::filesystem;

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status; -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, if one did
};

using cofferly_testing::entries_of;
using cofferly_testing::read_file;
using cofferly_testing::write_file;

// A fresh directory, removed with everything in it at the end of its scope.
// `work` is the working directory of the programs run in it; their output
// streams are caught in files beside it, so `work` holds only what the
// programs wrote there.
class ScratchDirectory {
 public:
  ScratchDirectory() { fs::create_directory(work()); }

  const fs::path& root() const { return root_.path(); }
  fs::path work() const { return root() / "work"; }

  // Runs `program` with `arguments` in work(), with no standard input.
  RunResult run(const fs::path& program, const std::vector<std::string>& arguments) const {
    return finish(start(program, arguments));
  }

  // Starts it without waiting, for tests that act while it runs; its
  // standard output goes to `standard_output` when given.
  pid_t start(const fs::path& program, const std::vector<std::string>& arguments,
              const fs::path& standard_output = {}) const {
    const fs::path out_path = standard_output.empty() ? root() / "stdout" : standard_output;
    if (!standard_output.empty()) fs::remove(root() / "stdout");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, work().c_str());

    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0) throw std::runtime_error("test: cannot start " + program.string());
    return pid;
  }

  // Waits for a started program. `out` is empty when its output went elsewhere.
  RunResult finish(pid_t pid) const {
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
      if (errno != EINTR) throw std::runtime_error("test: waitpid failed");
    }
    const fs::path out_path = root() / "stdout";
    RunResult result{fs::exists(out_path) ? read_file(out_path) : "", read_file(err_path())};
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
    return result;
  }

 private:
  fs::path err_path() const { return root() / "stderr"; }

  cofferly_testing::TempDir root_;
};

}  // namespace clitest
