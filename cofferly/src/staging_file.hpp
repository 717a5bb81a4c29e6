#pragma once
// The file that holds new content until it is complete.

#include <filesystem>
#include <memory>
#include <optional>

#include "removal_on_signal.hpp"

namespace cofferly::file_io::detail {

// No other user can read it and an interrupted run leaves nothing of it:
// unnamed (O_TMPFILE) where the file system allows, so that not even
// SIGKILL leaves it behind; else named ".cofferly-XXXXXX" with mode 0600 and
// removed on SIGINT and SIGTERM.
class StagingFile {
 public:
  // Nothing, with errno set, when `directory` takes no new file.
  static std::unique_ptr<StagingFile> create_in(const std::filesystem::path& directory);
  // A named one even where unnamed files are possible.
  static std::unique_ptr<StagingFile> create_named_in(const std::filesystem::path& directory);

  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  ~StagingFile();  // closes, and removes the name it still has

  int fd() const { return fd_; }

  // Puts the file at `destination` in one step, replacing whatever is
  // there. `destination` has a directory part: the directory the file was
  // made in. False, with errno set, when that is refused; the content stays
  // readable through fd().
  bool move_to(const std::filesystem::path& destination);

 private:
  explicit StagingFile(int fd) : fd_(fd) {}
  void take_name(const std::filesystem::path& name);
  bool link_to_unused_name_beside(const std::filesystem::path& destination);

  int fd_;
  std::filesystem::path name_;  // empty while unnamed
  std::optional<RemovedOnSignal> removal_;
};

}  // namespace cofferly::file_io::detail
