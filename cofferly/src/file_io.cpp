/*
 * Reads files whole, or in pieces, through POSIX descriptors. InputFile owns a descriptor, refuses
 * directories and fills buffers until they are full or the file ends, retrying interrupted reads.
 * read_whole sizes its buffer from a regular file's size and grows it for other files. read_text,
 * read_bytes and read_secret all go through read_whole and differ only in the type of buffer they
 * return.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <type_traits>

#include "large_string.hpp"
#include "system_error.hpp"

namespace cofferly::file_io {

namespace fs = std::filesystem;
using cofferly::detail::file_error;

namespace {

template <typename Buffer>
Buffer sized_buffer(std::size_t size) {
  if constexpr (std::is_same_v<Buffer, std::string>) {
    return large_string(size);
  } else {
    return Buffer(size);
  }
}

template <typename Buffer>
Buffer read_whole(const fs::path& path) {
  InputFile file(path);
  // Regular files are read in one piece into a buffer of their size (and a
  // byte to see the end); other files (pipes, /proc) grow the buffer.
  std::size_t expected = static_cast<std::size_t>(file.regular_file_size().value_or(0));
  // A 1000-byte file gets a 1001-byte buffer; the read returns 1000, which is short, so the loop
  // stops and the buffer is cut to 1000. An empty or non-regular file starts at 64 KiB and doubles
  // each time a read fills it.
  Buffer buffer = sized_buffer<Buffer>(expected > 0 ? expected + 1 : 64 * 1024);
  std::size_t filled = 0;
  for (;;) {
    std::size_t count = file.read_full(buffer.data() + filled, buffer.size() - filled);
    filled += count;
    if (filled < buffer.size()) break;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(filled);
  return buffer;
}

}  // namespace

InputFile::InputFile(const fs::path& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) throw file_error("open", path);
  struct stat status {};
  // Opening a directory read-only succeeds, so a directory is caught here and reported with EISDIR
  // instead of failing at the first read.
  if (::fstat(fd_, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd_);
    throw file_error("read", path, EISDIR);
  }
  // The advice is only a hint, and its result is ignored.
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

InputFile::~InputFile() { ::close(fd_); }

std::optional<std::uint64_t> InputFile::regular_file_size() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

std::size_t InputFile::read_full(void* buffer, std::size_t size) {
  auto* out = static_cast<char*>(buffer);
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t count = ::read(fd_, out + filled, size - filled);
    if (count < 0) {
      // An interrupted read is retried; any other error throws and names the path.
      if (errno == EINTR) continue;
      throw file_error("read", path_);
    }
    // A read of 0 means the end of the file, so a count below size tells the caller the file
    // ended.
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  return filled;
}

std::string read_text(const fs::path& path) { return read_whole<std::string>(path); }

Bytes read_bytes(const fs::path& path) { return read_whole<Bytes>(path); }

SecretBytes read_secret(const fs::path& path) { return read_whole<SecretBytes>(path); }

}  // namespace cofferly::file_io
