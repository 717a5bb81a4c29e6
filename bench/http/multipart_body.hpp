#pragma once
// A multipart/form-data request body built in memory before the clock
// starts, so that the time measured is the service's and the transfer's.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cofferly::bench {

struct MultipartBody {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string content;
  std::uint64_t file_size_in_bytes = 0;
};

// Text fields first, then the part `file_field` holding the file at
// `file_path`, read straight into its place in the body.
MultipartBody build_multipart_body(const std::vector<std::pair<std::string, std::string>>& fields,
                                   const std::string& file_field, const std::string& file_path);

// The whole content of a file.
std::string read_file(const std::string& path);

}  // namespace cofferly::bench
