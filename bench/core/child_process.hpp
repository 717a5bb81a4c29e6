#pragma once
// Runs one measured step in a child process of its own, so that the peak
// memory it reports belongs to that step alone and not to an earlier step of
// the same benchmark run.

#include <array>
#include <cstdint>
#include <functional>

namespace cofferly::bench {

// What the child sends back. Plain data: it crosses a pipe as raw bytes.
struct ChildOutcome {
  bool succeeded = false;
  std::array<double, 4> seconds{};  // durations, in the order the step defines
  std::uint64_t peak_rss_bytes = 0;  // VmHWM; taken at the end unless the step sets it
  std::array<char, 512> error{};     // the failure's message when not succeeded
};

// The step fills in its durations (and its peak, when it must be read before
// some unmeasured check). An exception it throws becomes the error.
using ChildStep = std::function<void(ChildOutcome&)>;

ChildOutcome run_in_child(const ChildStep& step);

// This process's resident-set high-water mark (VmHWM), in bytes.
std::uint64_t peak_rss_bytes();

}  // namespace cofferly::bench
