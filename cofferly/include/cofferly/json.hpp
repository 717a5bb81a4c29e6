#pragma once
// The JSON value type of the whole API: an object keeps its members in the
// order they were added.

#include <nlohmann/json.hpp>

namespace cofferly {

using Json = nlohmann::ordered_json;

}  // namespace cofferly
