#pragma once
// Figures the benchmarks leave behind for the closing summary. The library
// may call a benchmark function several times while it settles on an
// iteration count; the figures of the last call stand.

#include <optional>
#include <string>

namespace cofferly::bench {

void record_figure(const std::string& name, double value);
std::optional<double> figure(const std::string& name);

}  // namespace cofferly::bench
