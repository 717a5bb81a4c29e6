/*
 * Keeps a fixed table of absolute file names that a SIGINT or SIGTERM handler unlinks before
 * re-raising the signal. RemovedOnSignal claims a free slot, copies its name in, then arms it, and
 * its destructor disarms the slot before freeing it. Handlers are installed once, and only for
 * signals whose action is still the default. SignalsHeld blocks both signals in the calling thread
 * and restores the previous mask on destruction.
 */
#include "removal_on_signal.hpp"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace cofferly::file_io::detail {

namespace {

// A fixed table: the handler may touch nothing that allocates or locks.
struct Slot {
  std::atomic<bool> taken{false};
  // Armed is set only after the name is fully copied, so the handler never reads a half-written
  // name.
  std::atomic<bool> armed{false};  // `name` is complete
  char name[PATH_MAX];
};
std::array<Slot, 64> slots;

sigset_t ending_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

extern "C" void remove_names_then_end(int signal) {
  for (Slot& slot : slots) {
    if (slot.armed.load()) ::unlink(slot.name);
  }
  // SA_RESETHAND put the default action back; the signal is blocked until
  // the handler returns, and then ends the process.
  ::raise(signal);
}

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : {SIGINT, SIGTERM}) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0) continue;
      // An ignored signal or a handler the program set itself is left in place.
      if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = remove_names_then_end;
      // Blocking both signals during the handler keeps the other one from interrupting the
      // unlinking.
      action.sa_mask = ending_signals();
      action.sa_flags = SA_RESETHAND;
      ::sigaction(signal, &action, nullptr);
    }
  });
}

}  // namespace

RemovedOnSignal::RemovedOnSignal(const std::filesystem::path& name) {
  install_handlers();
  const std::string absolute = std::filesystem::absolute(name).string();
  // The name plus its terminator must fit the fixed buffer.
  if (absolute.size() >= PATH_MAX) throw std::runtime_error("file name too long: " + absolute);
  for (slot_ = 0; slot_ < static_cast<int>(slots.size()); ++slot_) {
    bool expected = false;
    if (slots[slot_].taken.compare_exchange_strong(expected, true)) {
      std::memcpy(slots[slot_].name, absolute.c_str(), absolute.size() + 1);
      slots[slot_].armed.store(true);
      return;
    }
  }
  throw std::runtime_error("too many files written at once");
}

RemovedOnSignal::~RemovedOnSignal() {
  // Disarming before freeing keeps the handler off a slot another thread may be refilling.
  slots[slot_].armed.store(false);
  slots[slot_].taken.store(false);
}

SignalsHeld::SignalsHeld() {
  const sigset_t signals = ending_signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, &previous_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace cofferly::file_io::detail
