// Where new content goes: in one step over the target where that is safe,
// into the target itself where it is not.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "file_io.hpp"
#include "staging_file.hpp"
#include "system_error.hpp"

namespace cofferly::file_io {

namespace fs = std::filesystem;
using cofferly::detail::file_error;
using detail::StagingFile;

namespace {

// The file a path finally names, and whether it must be written through
// the path as it stands.
struct Destination {
  fs::path path;  // always with a directory part
  bool through_proc = false;
};

bool is_in_proc(const fs::path& link) {
  struct statfs info {};
  return ::statfs(link.parent_path().c_str(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// Symbolic links followed one by one, so that they stay links; a dangling
// one names the file to create. A link in /proc names an open file, not a
// path (/dev/stdout): the content goes through it.
Destination destination_of(const fs::path& path) {
  constexpr int kMostLinks = 40;
  fs::path current = path.has_parent_path() ? path : fs::path(".") / path;
  for (int links = 0; links < kMostLinks; ++links) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return {current};
    if (is_in_proc(current)) return {current, true};
    std::error_code error;
    const fs::path next = fs::read_symlink(current, error);
    if (error) throw file_error("write", path, error.value());
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  throw file_error("write", path, ELOOP);
}

mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  const mode_t mask = ::umask(0);  // a kernel without the line: read it by setting it
  ::umask(mask);
  return mask;
}

// The directory takes no new entry, or the target cannot be renamed over:
// the file can still be written in place.
bool is_refusal(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

// A new file must look like the one it replaces; only where it can take
// its owner and group.
bool takes_owner_of(const StagingFile& staging, const struct stat& existing) {
  return ::fchown(staging.fd(), existing.st_uid, existing.st_gid) == 0;
}

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throw file_error("write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

void copy_by_reading(int from, int to, const fs::path& path) {
  std::string buffer(1 << 20, '\0');
  for (off_t offset = 0;;) {
    const ssize_t count = ::pread(from, buffer.data(), buffer.size(), offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw file_error("write", path);
    if (count == 0) return;
    write_all(to, {buffer.data(), static_cast<std::size_t>(count)}, path);
    offset += count;
  }
}

void copy_all(int from, int to, const fs::path& path) {
  constexpr std::size_t kMostPerCall = 1 << 30;
  for (off_t offset = 0;;) {
    const ssize_t count = ::sendfile(to, from, &offset, kMostPerCall);
    if (count == 0) return;
    if (count > 0 || errno == EINTR) continue;
    // Some outputs (a file opened for appending, some devices) take no sendfile.
    if (errno == EINVAL && offset == 0) return copy_by_reading(from, to, path);
    throw file_error("write", path);
  }
}

void sync_directory(const fs::path& directory, const fs::path& path) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw file_error("write", path);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (result != 0) throw file_error("write", path, error);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

FileReplacement::FileReplacement(const fs::path& path, std::optional<fs::perms> permissions,
                                 Durability durability)
    : target_(path), mode_given_(permissions.has_value()), durability_(durability) {
  if (path.empty() || !path.has_filename()) throw file_error("write", path, EISDIR);
  const Destination destination = destination_of(path);
  destination_ = destination.path;

  struct stat existing {};
  const bool exists = ::stat(destination_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) throw file_error("write", path, EISDIR);
  // Refused here, where opening it for writing would refuse it.
  if (exists && ::faccessat(AT_FDCWD, destination_.c_str(), W_OK, AT_EACCESS) != 0) {
    throw file_error("write", path);
  }
  mode_ = permissions ? static_cast<mode_t>(*permissions) & 0777
          : exists    ? existing.st_mode & 0777
                      : 0666 & ~process_umask();

  in_place_ = destination.through_proc || (exists && !S_ISREG(existing.st_mode));
  if (!in_place_) {
    staging_ = StagingFile::create_in(destination_.parent_path());
    if (!staging_ && !(exists && is_refusal(errno))) throw file_error("write", path);
    in_place_ = !staging_ || (exists && !takes_owner_of(*staging_, existing));
  }
  // Written in place, the content still waits for commit() in a file of
  // its own.
  if (!staging_) staging_ = StagingFile::create_in(fs::temp_directory_path());
  if (!staging_) throw file_error("write", path);
}

FileReplacement::~FileReplacement() = default;

void FileReplacement::write(std::string_view bytes) { write_all(staging_->fd(), bytes, target_); }

void FileReplacement::write_at(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::pwrite(staging_->fd(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) continue;
      throw file_error("write", target_);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
    offset += static_cast<std::uint64_t>(count);
  }
}

void FileReplacement::commit() {
  const bool forced = durability_ == Durability::forced_to_disk;
  if (!in_place_) {
    const int fd = staging_->fd();
    if (::fchmod(fd, mode_) != 0 || (forced && ::fsync(fd) != 0)) throw file_error("write", target_);
    if (!staging_->move_to(destination_)) {
      if (!is_refusal(errno)) throw file_error("replace", target_);
      in_place_ = true;
    }
  }
  if (in_place_) write_in_place();
  if (forced) sync_directory(destination_.parent_path(), target_);
  staging_.reset();
}

void FileReplacement::write_in_place() {
  Descriptor out(::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode_));
  if (out.get() < 0) throw file_error("write", target_);
  struct stat status {};
  if (::fstat(out.get(), &status) != 0) throw file_error("write", target_);
  if (S_ISREG(status.st_mode)) {
    // Given permissions hold before the content arrives.
    if (mode_given_ && ::fchmod(out.get(), mode_) != 0) throw file_error("write", target_);
    if (::ftruncate(out.get(), 0) != 0) throw file_error("write", target_);
  }
  copy_all(staging_->fd(), out.get(), target_);
  if (durability_ == Durability::forced_to_disk && ::fsync(out.get()) != 0) {
    throw file_error("write", target_);
  }
  if (::close(out.release()) != 0) throw file_error("write", target_);
}

void replace_file(const fs::path& path, std::string_view content, std::optional<fs::perms> permissions,
                  Durability durability) {
  FileReplacement replacement(path, permissions, durability);
  replacement.write(content);
  replacement.commit();
}

}  // namespace cofferly::file_io
