#pragma once
// Rows of the closing table that bench/run.sh prints. Each benchmark program
// appends its rows, tab-separated, to the file named by COFFERLY_BENCH_SUMMARY;
// without that variable the rows are only printed by the program itself.

#include <string>

namespace cofferly::bench {

struct SummaryRow {
  std::string section;  // "core", "cli", "service"
  std::string what;     // the operation and its input size
  std::string result;   // the figure with its unit
  std::string target;   // empty when there is no target
  std::string verdict;  // "ok", "MISS" or empty
};

void append_summary_row(const SummaryRow& row);

// Prints the row on standard output and appends it as above.
void report_row(const SummaryRow& row);

// A number with a fixed count of decimals, for the tables.
std::string fixed(double value, int decimals);

// "ok" when the condition holds, "MISS" otherwise.
std::string verdict(bool met);

}  // namespace cofferly::bench
