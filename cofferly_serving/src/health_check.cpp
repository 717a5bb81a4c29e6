// GET /health: the liveness probe.

#include "cofferly_serving/main.hpp"

namespace cofferly_serving::main {

Json health_check() { return Json{{"status", "ok"}}; }

}  // namespace cofferly_serving::main
