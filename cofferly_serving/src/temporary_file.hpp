#pragma once
// A uniquely named file in the system's temporary directory, written once,
// then read by path, then removed.

#include <filesystem>
#include <string_view>

namespace cofferly_serving::main {

class TemporaryFile {
 public:
  // Creates the file, readable and writable by its owner only, in the
  // system's temporary directory (TMPDIR when set, else /tmp) with a name
  // ending in `suffix`.
  explicit TemporaryFile(std::string_view suffix);
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Removes the file when remove() has not, ignoring failures.
  ~TemporaryFile();

  const std::filesystem::path& path() const { return path_; }

  // Appends to the file; close() when done.
  void write(std::string_view content);
  void close();

  // Throws std::system_error when the file cannot be removed.
  void remove();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool removed_ = false;
};

}  // namespace cofferly_serving::main
