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

// Bytes kept aside while a request arrives, read back before it ends.
class SpoolFile {
 public:
  // Without O_TMPFILE: a named file, removed as soon as it is open.
  SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile();

  void write(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  // Reads from `offset` into `out`; returns how many bytes came.
  std::size_t read(std::uint64_t offset, std::span<char> out) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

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
