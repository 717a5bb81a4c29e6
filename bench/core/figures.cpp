/*
 * Keeps named figures in one function-local static map: record_figure overwrites any earlier value
 * under the name, and figure gives nullopt for a name never recorded.
 */
#include "core/figures.hpp"

#include <map>

namespace cofferly::bench {

namespace {

std::map<std::string, double>& figures() {
  static std::map<std::string, double> values;
  return values;
}

}  // namespace

void record_figure(const std::string& name, double value) { figures()[name] = value; }

std::optional<double> figure(const std::string& name) {
  const auto found = figures().find(name);
  if (found == figures().end()) return std::nullopt;
  return found->second;
}

}  // namespace cofferly::bench
