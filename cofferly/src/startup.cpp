#include "cofferly/startup.hpp"

#include <mutex>

#include "cofferly/logging.hpp"

namespace cofferly {

// The modules are linked into the library, so nothing is left to load: the
// start-up sets up the library's logger and writes its load-time record.
void ensure_started() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The library's own records go nowhere of its own; they still reach
    // whatever handlers the host put on the root logger.
    logging::get_logger("cofferly").add_handler(logging::discarding_handler());
    logging::log_to_root(logging::Level::info, "Welcom Cofferly!");
  });
}

}  // namespace cofferly
