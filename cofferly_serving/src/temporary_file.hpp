#pragma once
// Files in the system's temporary directory (TMPDIR when set, else /tmp)
// that nothing outlives: unnamed (O_TMPFILE) wherever the file system has
// them, so even a killed process leaves nothing behind.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace cofferly_serving::main {

// The temporary package file of POST /decrypt-file: written, read by the
// core library by path, then removed.
class TemporaryFile {
 public:
  // Unnamed, its path the descriptor's /proc/self/fd entry; without
  // O_TMPFILE a file named "cofferly-XXXXXX<suffix>", mode 0600.
  explicit TemporaryFile(std::string_view suffix);
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Removes the file when remove() has not, ignoring failures.
  ~TemporaryFile();

  const std::filesystem::path& path() const { return path_; }

  // Appends to the file; clear() starts it again empty.
  void write(std::string_view content);
  void clear();
  std::string read_all() const;

  // Throws std::system_error when the file cannot be removed.
  void remove();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool named_ = false;
};

}  // namespace cofferly_serving::main
