#pragma once
// Whole-file reads and the one way cofferly replaces a file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cofferly/bytes.hpp"
#include "cofferly/secret_bytes.hpp"

namespace cofferly::file_io {

// The whole content of a file. Throws std::runtime_error naming the path and
// the operating system's reason.
std::string read_text(const std::filesystem::path& path);
Bytes read_bytes(const std::filesystem::path& path);
SecretBytes read_secret(const std::filesystem::path& path);

// A file opened for reading from its start, for callers that read it in
// pieces or into a buffer of their own.
class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The size of a regular file; nothing for pipes and the like.
  std::optional<std::uint64_t> regular_file_size() const;

  // Fills `size` bytes unless the file ends first; returns the count.
  std::size_t read_full(void* buffer, std::size_t size);

 private:
  std::filesystem::path path_;
  int fd_;
};

// Owner-only permissions, for files that hold secrets.
inline constexpr std::filesystem::perms kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Writes the content to a new file beside `path` and renames it over `path`
// only once it is complete, so a failure never leaves a half-written file
// and an earlier file at `path` stays as it was. The file gets exactly
// `permissions` when given, else the mode of the file it replaces, else 0666
// less the umask.
void replace_file(const std::filesystem::path& path, std::string_view content,
                  std::optional<std::filesystem::perms> permissions = std::nullopt);

// The same for content produced in pieces: `write` is called with a sink
// that appends bytes to the new file.
class FileReplacement {
 public:
  explicit FileReplacement(const std::filesystem::path& path,
                           std::optional<std::filesystem::perms> permissions = std::nullopt);
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();  // removes the new file unless commit() succeeded

  void write(std::string_view bytes);
  // Overwrites bytes already written, at `offset` from the start.
  void write_at(std::uint64_t offset, std::string_view bytes);
  // Flushes, closes and renames the new file over the target.
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace cofferly::file_io
