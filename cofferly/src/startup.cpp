#include "cofferly/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>

#include "cofferly/command.hpp"
#include "cofferly/logging.hpp"

namespace cofferly {

namespace {

std::terminate_handler previous_terminate_handler = nullptr;

// A command's exit request that no host caught ends the process with its
// status, as the program `cofferly` would, instead of an abort. Any other
// uncaught failure goes on to the handler that was there before.
[[noreturn]] void end_with_exit_request_status() {
  if (const std::exception_ptr failure = std::current_exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (const command::ExitRequest& request) {
      std::cout.flush();
      std::fflush(nullptr);
      std::exit(request.exit_status());
    } catch (...) {
    }
  }
  if (previous_terminate_handler != nullptr) previous_terminate_handler();
  std::abort();
}

}  // namespace

// The modules are linked into the library, so nothing is left to load: the
// start-up sets up the library's logger and writes its load-time record.
void ensure_started() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The library's own records go nowhere of its own; they still reach
    // whatever handlers the host put on the root logger.
    logging::get_logger("cofferly").add_handler(logging::discarding_handler());
    logging::log_to_root(logging::Level::info, "Welcom Cofferly!");
    previous_terminate_handler = std::set_terminate(end_with_exit_request_status);
  });
}

}  // namespace cofferly
