/*
 * Runs a step in a forked child and brings its ChildOutcome back over a pipe as raw bytes.
 * run_in_child flushes buffered output, forks, and reads the fixed-size report. The child resets
 * its peak-RSS mark, runs the step, fills in VmHWM through peak_rss_bytes when the step left it at
 * zero, writes the report and leaves through _exit. A report shorter than the struct becomes an
 * error outcome saying whether a signal ended the child.
 */
#include "core/child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <type_traits>

namespace cofferly::bench {

// The struct is sent as its bytes through write and rebuilt by read, which holds only for
// trivially copyable types.
static_assert(std::is_trivially_copyable_v<ChildOutcome>);

namespace {

void set_error(ChildOutcome& outcome, const char* message) {
  outcome.succeeded = false;
  // The "%s" format copies the message without reading it as a format itself, and snprintf cuts it
  // to 511 characters plus the terminator.
  std::snprintf(outcome.error.data(), outcome.error.size(), "%s", message);
}

// Starts the high-water mark afresh from the current resident set (which,
// right after fork, is the small footprint of the benchmark program).
void reset_peak_rss() {
  std::ofstream clear_refs("/proc/self/clear_refs");
  clear_refs << "5";
}

void write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    // Any other failure, or a write of zero bytes, ends the write early; the parent then sees a
    // short report.
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

std::size_t read_all(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t total = 0;
  while (total < size) {
    const ssize_t got = ::read(fd, bytes + total, size - total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

[[noreturn]] void run_child(const ChildStep& step, int report_fd) {
  reset_peak_rss();
  ChildOutcome outcome;
  try {
    step(outcome);
    outcome.succeeded = true;
  } catch (const std::exception& failure) {
    set_error(outcome, failure.what());
  } catch (...) {
    set_error(outcome, "unknown exception");
  }
  if (outcome.peak_rss_bytes == 0) outcome.peak_rss_bytes = peak_rss_bytes();
  write_all(report_fd, &outcome, sizeof outcome);
  ::_exit(0);  // no exit handlers: they belong to the parent
}

}  // namespace

ChildOutcome run_in_child(const ChildStep& step) {
  ChildOutcome outcome;
  int fds[2];
  if (::pipe(fds) != 0) {
    set_error(outcome, "cannot create a pipe");
    return outcome;
  }
  // Buffered output would otherwise be written twice, once by each process.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    set_error(outcome, "cannot fork");
    return outcome;
  }
  if (pid == 0) {
    ::close(fds[0]);
    run_child(step, fds[1]);
  }
  ::close(fds[1]);
  const std::size_t got = read_all(fds[0], &outcome, sizeof outcome);
  ::close(fds[0]);
  int status = 0;
  // Reaps the child, retrying when a signal interrupts the wait, so status holds its exit or its
  // signal.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof outcome) {
    outcome = ChildOutcome{};
    set_error(outcome, WIFSIGNALED(status) ? "the measuring process was killed by a signal"
                                           : "the measuring process ended without a report");
  }
  return outcome;
}

std::uint64_t peak_rss_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stoull(line.substr(6)) * 1024;  // the kernel counts in kB
    }
  }
  return 0;
}

}  // namespace cofferly::bench
