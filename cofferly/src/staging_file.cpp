/*
 * Gives new content a private file beside its target, then puts it in place whole. create_in tries
 * an unnamed file and falls back to create_named_in only when the directory cannot hold one. A
 * named file records its name in name_ and removal_ together, through take_name. move_to either
 * links an unnamed file at a missing destination, or gives it a random name beside the destination
 * and renames over it. After a successful move the object holds no name, so the destructor only
 * closes the descriptor.
 */
#include "staging_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace cofferly::file_io::detail {

namespace fs = std::filesystem;

namespace {

// Short, so that it fits wherever the target's own name fits.
fs::path random_name_in(const fs::path& directory) {
  // Each thread draws from its own generator. Eight hex digits after ".cofferly-" make 18
  // characters, well within name[32].
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  char name[32];
  std::snprintf(name, sizeof name, ".cofferly-%08llx",
                static_cast<unsigned long long>(generator() & 0xffffffffu));
  return directory / name;
}

bool lacks_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Once 100 random names are all taken, creation gives up with errno at EEXIST.
constexpr int kNameAttempts = 100;

}  // namespace

std::unique_ptr<StagingFile> StagingFile::create_in(const fs::path& directory) {
  // The mode applies once the file is linked; it gets its final one first.
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return std::unique_ptr<StagingFile>(new StagingFile(fd));
  if (!lacks_unnamed_files(errno)) return nullptr;
  return create_named_in(directory);
}

std::unique_ptr<StagingFile> StagingFile::create_named_in(const fs::path& directory) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const fs::path name = random_name_in(directory);
    SignalsHeld held;
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::unique_ptr<StagingFile> file(new StagingFile(fd));
      file->take_name(name);
      return file;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

StagingFile::~StagingFile() {
  ::close(fd_);
  // move_to clears name_ on success, so the file it placed is never removed here.
  if (!name_.empty()) ::unlink(name_.c_str());
}

void StagingFile::take_name(const fs::path& name) {
  // If recording the removal throws, the name is deleted before the failure travels on, so no
  // named file is left that nothing will remove.
  try {
    removal_.emplace(name);
  } catch (...) {
    ::unlink(name.c_str());
    throw;
  }
  name_ = name;
}

bool StagingFile::move_to(const fs::path& destination) {
  // Linking this /proc/self/fd entry with AT_SYMLINK_FOLLOW gives the unnamed file a name.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (name_.empty()) {
    // linkat cannot replace a name: a missing target takes the file at
    // once, an existing one gets it through a name of its own and rename.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
  SignalsHeld held;
  // The link goes in the destination's own directory, so the rename stays within one file system
  // and replaces the target in one step.
  if (name_.empty() && !link_to_unused_name_beside(destination)) return false;
  // On failure name_ stays set, so the destructor still removes the stray name.
  if (::rename(name_.c_str(), destination.c_str()) != 0) return false;
  name_.clear();
  removal_.reset();
  return true;
}

bool StagingFile::link_to_unused_name_beside(const fs::path& destination) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const fs::path name = random_name_in(destination.parent_path());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      take_name(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace cofferly::file_io::detail
