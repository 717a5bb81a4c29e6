#pragma once
// Names of files that must not outlive the process should SIGINT or SIGTERM
// end it: content not yet complete, sitting under a name of its own.

#include <signal.h>

#include <filesystem>

namespace cofferly::file_io::detail {

// While held, the name is removed by SIGINT and SIGTERM before they end the
// process (the signal's own action, so the exit status still tells of it).
// A program that handles those signals itself keeps its handling.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::filesystem::path& name);
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
  ~RemovedOnSignal();  // forgets the name; the file stays

 private:
  int slot_;
};

// SIGINT and SIGTERM wait, in this thread, while a name is made and
// registered, so that none lands between the two.
class SignalsHeld {
 public:
  SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld();

 private:
  sigset_t previous_;
};

}  // namespace cofferly::file_io::detail
