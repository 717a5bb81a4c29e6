#pragma once
// An unnamed temporary file (O_TMPFILE in the temporary directory) for bytes
// that must wait or be read twice, such as a package coming through a pipe
// or an upload whose key comes after it. It has no name to clean up: it goes
// when its descriptor closes. Where the file system has no unnamed files it
// is a named file, mode 0600, removed as soon as it is open.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cofferly::detail {

class SpoolFile {
 public:
  SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile();

  void append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  // Reads what was appended, from the start on; returns fewer than `size`
  // bytes only at the end.
  std::size_t read_full(void* buffer, std::size_t size);

 private:
  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t read_offset_ = 0;
};

}  // namespace cofferly::detail
