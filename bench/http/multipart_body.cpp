/*
 * Builds a multipart/form-data body in one string sized up front. The text parts and the file
 * part's header are assembled as text, the file is read straight into its slot after them, and the
 * closing delimiter follows. read_file loads a whole file the same way, sized by the filesystem
 * before reading.
 */
#include "http/multipart_body.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace cofferly::bench {

namespace {

// Reads `size` bytes of the file into `destination`.
void read_into(const std::string& path, char* destination, std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  // read fails when the file yields fewer than size bytes, for example if it shrank after its size
  // was taken, so a short read throws instead of leaving zeros in the slot.
  if (!in.read(destination, static_cast<std::streamsize>(size))) {
    throw std::runtime_error("cannot read " + path);
  }
}

}  // namespace

MultipartBody build_multipart_body(const std::vector<std::pair<std::string, std::string>>& fields,
                                   const std::string& file_field, const std::string& file_path) {
  // Dashes never occur in base64 or hex, and random file bytes matching a
  // 40-character line are beyond any practical chance.
  const std::string boundary =
      "----cofferly-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string head;
  for (const auto& [name, value] : fields) {
    head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + file_field +
          "\"; filename=\"model.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  // The CRLF before the final delimiter ends the file's bytes; it belongs to the delimiter, not to
  // the file.
  const std::string closing = "\r\n--" + boundary + "--\r\n";

  MultipartBody body{.content_type = "multipart/form-data; boundary=" + boundary,
                     .content = {},
                     .file_size_in_bytes = std::filesystem::file_size(file_path)};
  // The size is exact: a 300-byte head, a 1000-byte file and a 40-byte closing give 1340 bytes, so
  // filling never reallocates.
  body.content.resize(head.size() + body.file_size_in_bytes + closing.size());
  char* at = body.content.data();
  at = std::copy(head.begin(), head.end(), at);
  read_into(file_path, at, body.file_size_in_bytes);
  at += body.file_size_in_bytes;
  std::copy(closing.begin(), closing.end(), at);
  return body;
}

std::string read_file(const std::string& path) {
  std::string content(std::filesystem::file_size(path), '\0');
  read_into(path, content.data(), content.size());
  return content;
}

}  // namespace cofferly::bench
