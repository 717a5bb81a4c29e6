#pragma once
// The service's one rule for optional text: sent empty counts as not sent.

#include <optional>
#include <string>

namespace cofferly_serving::main {

inline bool is_given(const std::optional<std::string>& text) {
  return text.has_value() && !text->empty();
}

// The text as a field value: absent when it is empty.
inline std::optional<std::string> given_or_absent(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace cofferly_serving::main
