/*
 * Turns benchmark results into rows: report_row prints a padded line, then append_summary_row
 * appends the same five cells, tab-separated and scrubbed of tabs and line breaks by cell, to the
 * summary file. fixed and verdict build the strings that callers put in those rows.
 */
#include "common/summary.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace cofferly::bench {

namespace {

// Tabs and line breaks would split a row; they never belong in a cell.
std::string cell(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

void append_summary_row(const SummaryRow& row) {
  const char* path = std::getenv("COFFERLY_BENCH_SUMMARY");
  if (path == nullptr || *path == '\0') return;
  std::ofstream out(path, std::ios::app);
  out << cell(row.section) << '\t' << cell(row.what) << '\t' << cell(row.result) << '\t'
      << cell(row.target) << '\t' << cell(row.verdict) << '\n';
}

void report_row(const SummaryRow& row) {
  std::printf("  %-52s %s", row.what.c_str(), row.result.c_str());
  // Rows without a target print only the operation, padded to 52 columns, and its figure.
  if (!row.target.empty()) std::printf("   [target %s: %s]", row.target.c_str(), row.verdict.c_str());
  std::printf("\n");
  std::fflush(stdout);
  append_summary_row(row);
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string verdict(bool met) { return met ? "ok" : "MISS"; }

}  // namespace cofferly::bench
