#include "http/multipart_body.hpp"

#include <chrono>

namespace cofferly::bench {

MultipartBody build_multipart_body(const std::vector<std::pair<std::string, std::string>>& fields,
                                   const std::string& file_field, const std::string& filename,
                                   const std::string& file_content) {
  // Dashes never occur in base64 or hex, and random file bytes matching a
  // 40-character line are beyond any practical chance.
  const std::string boundary =
      "----cofferly-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string file_header = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                                  file_field + "\"; filename=\"" + filename +
                                  "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  const std::string closing = "\r\n--" + boundary + "--\r\n";

  MultipartBody body{.content_type = "multipart/form-data; boundary=" + boundary, .content = {}};
  std::string text_parts;
  for (const auto& [name, value] : fields) {
    text_parts += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                  "\"\r\n\r\n" + value + "\r\n";
  }
  body.content.reserve(text_parts.size() + file_header.size() + file_content.size() + closing.size());
  body.content += text_parts;
  body.content += file_header;
  body.content += file_content;
  body.content += closing;
  return body;
}

}  // namespace cofferly::bench
