#include "cofferly/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <type_traits>

#include "cofferly/large_string.hpp"
#include "system_error.hpp"

namespace cofferly::file_io {

namespace fs = std::filesystem;
using detail::file_error;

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

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throw file_error("cannot write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

// A name beside the target that no one else uses: ".<name>.<random>.tmp".
fs::path temporary_path_beside(const fs::path& target) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
  std::string name = ".";
  name.append(target.filename().string()).append(".").append(suffix).append(".tmp");
  return target.parent_path() / name;
}

}  // namespace

InputFile::InputFile(const fs::path& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) throw file_error("cannot open", path);
  struct stat status {};
  if (::fstat(fd_, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd_);
    throw file_error("cannot read", path, EISDIR);
  }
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
      if (errno == EINTR) continue;
      throw file_error("cannot read", path_);
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  return filled;
}

std::string read_text(const fs::path& path) { return read_whole<std::string>(path); }

Bytes read_bytes(const fs::path& path) { return read_whole<Bytes>(path); }

SecretBytes read_secret(const fs::path& path) { return read_whole<SecretBytes>(path); }

FileReplacement::FileReplacement(const fs::path& path, std::optional<fs::perms> permissions)
    : target_(path) {
  if (path.empty() || !path.has_filename()) throw file_error("cannot write", path, EISDIR);
  // A replaced file keeps its mode unless one is given; a new one gets 0666
  // less the umask.
  struct stat existing {};
  bool keep_mode = !permissions && ::stat(path.c_str(), &existing) == 0;
  mode_t mode = permissions ? static_cast<mode_t>(*permissions)
                : keep_mode ? (existing.st_mode & 07777)
                            : 0666;
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temporary_ = temporary_path_beside(target_);
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0 && (errno != EEXIST || attempt > 8)) throw file_error("cannot write", target_);
  }
  // The umask must not narrow an explicit or kept mode.
  if (permissions || keep_mode) ::fchmod(fd_, mode);
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_.c_str());
}

void FileReplacement::write(std::string_view bytes) { write_all(fd_, bytes, target_); }

// No fsync: the rename already makes the replacement atomic for every
// reader and against a crash of this process, and ext4 flushes the data of a
// file renamed over another before the rename; forcing gigabytes to the disk
// here would multiply the time of every command.
void FileReplacement::write_at(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) continue;
      throw file_error("cannot write", target_);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
    offset += static_cast<std::uint64_t>(count);
  }
}

void FileReplacement::commit() {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw file_error("cannot write", target_);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) throw file_error("cannot replace", target_);
  committed_ = true;
}

void replace_file(const fs::path& path, std::string_view content,
                  std::optional<fs::perms> permissions) {
  FileReplacement replacement(path, permissions);
  replacement.write(content);
  replacement.commit();
}

}  // namespace cofferly::file_io
