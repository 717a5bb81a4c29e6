#pragma once
// A multipart/form-data request body built in memory before the clock
// starts, so that the time measured is the service's and the transfer's.

#include <string>
#include <utility>
#include <vector>

namespace cofferly::bench {

struct MultipartBody {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string content;
};

// Text fields first, then the file part named `file_field`.
MultipartBody build_multipart_body(const std::vector<std::pair<std::string, std::string>>& fields,
                                   const std::string& file_field, const std::string& filename,
                                   const std::string& file_content);

}  // namespace cofferly::bench
