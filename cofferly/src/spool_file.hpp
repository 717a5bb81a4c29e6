#pragma once
// An unnamed temporary file (O_TMPFILE in the temporary directory) for text
// that cannot be read twice, such as a package coming through a pipe. It
// has no name to clean up: it goes when its descriptor closes.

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
  // Reads what was appended, from the start on; returns fewer than `size`
  // bytes only at the end.
  std::size_t read_full(void* buffer, std::size_t size);

 private:
  int fd_;
  std::uint64_t read_offset_ = 0;
};

}  // namespace cofferly::detail
