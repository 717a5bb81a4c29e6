/*
 * Spools bytes to an unnamed temporary file. append writes through the descriptor's own file
 * offset, which nothing else moves, so it always lands at the end. read_full reads with pread from
 * its separate read_offset_, so reading and appending may alternate without disturbing each other.
 * size_ counts what append wrote.
 */
#include "spool_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "system_error.hpp"

namespace cofferly::detail {

namespace {

std::filesystem::path spool_directory() { return std::filesystem::temp_directory_path(); }

int open_spool(const std::filesystem::path& directory) {
  int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Any other failure returns -1 with errno set, for the constructor to report; only these two
  // lead to a named file.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  std::string name = (directory / "cofferly-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  // Removing the name at once leaves the data reachable through the descriptor alone, until it is
  // closed.
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

SpoolFile::SpoolFile() : fd_(open_spool(spool_directory())) {
  if (fd_ < 0) throw file_error("create a temporary file in", spool_directory());
}

SpoolFile::~SpoolFile() { ::close(fd_); }

void SpoolFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throw file_error("write a temporary file in", spool_directory());
    }
    // A short write is not a failure: the loop goes on with the bytes still left.
    bytes.remove_prefix(static_cast<std::size_t>(count));
    size_ += static_cast<std::uint64_t>(count);
  }
}

std::size_t SpoolFile::read_full(void* buffer, std::size_t size) {
  auto* out = static_cast<char*>(buffer);
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t count = ::pread(fd_, out + filled, size - filled, static_cast<off_t>(read_offset_));
    if (count < 0) {
      if (errno == EINTR) continue;
      throw file_error("read a temporary file in", spool_directory());
    }
    // A read of zero bytes is the end of the file, so the caller gets the shorter count.
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
    read_offset_ += static_cast<std::uint64_t>(count);
  }
  return filled;
}

}  // namespace cofferly::detail
