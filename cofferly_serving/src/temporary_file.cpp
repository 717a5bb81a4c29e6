// Temporary files of the upload routes.

#include "temporary_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cofferly/errors.hpp"

namespace cofferly_serving::main {
namespace {

using cofferly::FileError;

// TMPDIR when it is set, else /tmp.
std::filesystem::path temporary_directory() {
  // An empty TMPDIR counts as unset, so it never yields an empty directory path.
  const char* tmpdir = std::getenv("TMPDIR");
  return (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
}

// An unnamed file in the directory; -1 when its file system has none.
int open_unnamed(const std::filesystem::path& directory) {
  // O_TMPFILE makes a file with no name in the directory, readable and writable only by its owner.
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // These two errors mean the kernel or file system lacks O_TMPFILE, and the caller falls back to
  // a named file. Any other error, such as a missing directory, throws with the directory in its
  // message.
  if (errno == EOPNOTSUPP || errno == EISDIR) return -1;
  throw FileError("create a temporary file in", directory, errno);
}

// mkstemps makes the file with mode 0600.
int open_named(std::string& name_template, std::string_view suffix) {
  // The suffix length tells mkstemps how many trailing characters to keep after the six X it
  // replaces.
  const int fd = ::mkstemps(name_template.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw FileError("create a temporary file in", temporary_directory(), errno);
  return fd;
}

std::string name_template(std::string_view suffix) {
  // E.g. suffix ".enc" with TMPDIR unset gives "/tmp/cofferly-XXXXXX.enc".
  return (temporary_directory() / "cofferly-XXXXXX").string() + std::string(suffix);
}

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    // write may store fewer bytes than asked, so the loop continues with the rest; EINTR is
    // retried.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw FileError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::size_t read_at(int fd, std::uint64_t offset, std::span<char> out, const std::filesystem::path& path) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // pread reads at an explicit offset and leaves the file position alone; a result of 0 means
    // end of file, so fewer bytes than asked can come back.
    const ssize_t got = ::pread(fd, out.data() + filled, out.size() - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileError("read", path, errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace

TemporaryFile::TemporaryFile(std::string_view suffix) {
  fd_ = open_unnamed(temporary_directory());
  if (fd_ >= 0) {
    // The /proc entry gives code that opens files by path a way to reach the unnamed file while
    // fd_ stays open.
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    return;
  }
  std::string name = name_template(suffix);
  fd_ = open_named(name, suffix);
  path_ = std::move(name);
  // named_ tells the destructor and remove() that a directory entry must be unlinked.
  named_ = true;
}

TemporaryFile::~TemporaryFile() {
  // Failures of close and unlink are ignored here; remove() is the variant that reports them.
  if (fd_ >= 0) ::close(fd_);
  if (named_) ::unlink(path_.c_str());
}

void TemporaryFile::write(std::string_view content) { write_all(fd_, content, path_); }

std::string TemporaryFile::read_all() const {
  // lseek to the end measures the file and leaves the position there, so later writes still
  // append.
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  if (size < 0) throw FileError("read", path_, errno);
  std::string text(static_cast<std::size_t>(size), '\0');
  // Shrinks the text to what was actually read, in case the file was shorter than measured.
  text.resize(read_at(fd_, 0, text, path_));
  return text;
}

void TemporaryFile::clear() {
  // Truncating and rewinding together make the next write land at offset 0.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    throw FileError("write", path_, errno);
  }
}

void TemporaryFile::remove() {
  // fd_ is cleared before close, and named_ before unlink, so a throw here never makes the
  // destructor close or unlink a second time.
  const int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) throw FileError("write", path_, errno);
  if (!named_) return;
  named_ = false;
  if (::unlink(path_.c_str()) != 0) throw FileError("remove", path_, errno);
}

}  // namespace cofferly_serving::main
