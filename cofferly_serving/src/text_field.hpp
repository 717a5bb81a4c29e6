#pragma once
// The service's one rule for optional text: sent empty counts as not sent.

#include <optional>
#include <string>

#include "key_material.hpp"

namespace cofferly_serving::main {

using cofferly::key_material::is_given;

// The text as a field value: absent when it is empty.
inline std::optional<std::string> given_or_absent(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace cofferly_serving::main
