#pragma once
// A file upload, timed from the first byte sent to the last byte of the
// reply received.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cofferly::bench {

struct UploadSettings {
  std::string label;                                         // how the summary names it
  std::string path;                                          // the route
  std::string file;                                          // sent as the part "file"
  std::vector<std::pair<std::string, std::string>> fields;   // text parts
  std::string output;          // where the reply body is saved; empty: not saved
  std::string expect;          // a file the reply body must equal; empty: no check
  std::uint64_t counted_bytes; // bytes the rate counts; 0: the uploaded file's size
  int port;
  int timeout_seconds;
  int repetitions;             // the rate is the median run's
  int warm_up_runs;            // untimed runs before them
};

// Prints the outcome and reports the summary row. Returns false when the
// upload failed or the reply was not the expected one.
bool measure_upload(const UploadSettings& settings);

}  // namespace cofferly::bench
