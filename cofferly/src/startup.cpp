#include "cofferly/startup.hpp"

#include <mutex>

namespace cofferly {

void ensure_started() {
  static std::once_flag once;
  std::call_once(once, [] {});
}

}  // namespace cofferly
