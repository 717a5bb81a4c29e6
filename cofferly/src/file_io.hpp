#pragma once
// Whole-file reads, and the one way cofferly writes a file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cofferly/bytes.hpp"
#include "cofferly/secret_bytes.hpp"

namespace cofferly::file_io {

// The whole content of a file. Throws FileError naming the path and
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

// How far a written file is pushed before it counts as saved.
enum class Durability {
  // Whole and in one step should the process die; on the disk when the
  // system gets to it: packages and decrypted files, which can be made again.
  left_to_system,
  // Also forced to the disk with its directory entry: key files, without
  // which every package made under them is lost.
  forced_to_disk,
};

namespace detail {
class StagingFile;
}

// The one way cofferly writes a file. The content goes to a file that no
// other path shows and no other user can read, and reaches the target only
// on commit(), once complete (a decryption's only after its tag verified).
// Then, where that changes nothing else the user can see, it replaces the
// target in one step: readers see the old file or the new, and an
// interrupted run leaves nothing behind. Otherwise it is written into the
// target itself, which is opened for writing, created or emptied: a device,
// FIFO or socket; a file in a directory that takes no new entry or refuses
// the rename; a file whose owner or group a new file could not have; a file
// reached through /proc (/dev/stdout).
//
// A symbolic link stays: the file it finally names gets the content, and is
// created if missing. A target the caller may not write is refused by the
// constructor, unchanged, with the system's reason. A replaced file keeps
// its permission bits (set-ID bits dropped), a new one gets 0666 less the
// umask; `permissions`, when given, override both from the file's creation.
// Replacing a file does not keep its other hard links.
class FileReplacement {
 public:
  explicit FileReplacement(const std::filesystem::path& path,
                           std::optional<std::filesystem::perms> permissions = std::nullopt,
                           Durability durability = Durability::left_to_system);
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();  // discards the content unless commit() succeeded

  void write(std::string_view bytes);
  // Overwrites bytes already written, at `offset` from the start.
  void write_at(std::uint64_t offset, std::string_view bytes);
  // Puts the content at the target.
  void commit();

 private:
  void write_in_place();

  std::filesystem::path target_;       // as given: the name in messages
  std::filesystem::path destination_;  // the file that gets the content
  bool in_place_ = false;              // written into destination_ rather than replacing it
  bool mode_given_;
  unsigned mode_;  // of the file when it is new or replaced
  Durability durability_;
  std::unique_ptr<detail::StagingFile> staging_;
};

// The whole content at once, as FileReplacement puts it.
void replace_file(const std::filesystem::path& path, std::string_view content,
                  std::optional<std::filesystem::perms> permissions = std::nullopt,
                  Durability durability = Durability::left_to_system);

// What a program printed with std::cout has all reached standard output:
// else throws std::runtime_error with the reason (a full disk, say), for a
// program that must not report success it could not show.
void require_standard_output();

}  // namespace cofferly::file_io
