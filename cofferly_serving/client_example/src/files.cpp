/*
 * Whole-file helpers of the client: a check for any entry at a path, a read of a whole file
 * through C stdio, and writes handed to cofferly::file_io::replace_file. Every failure found here
 * goes through fail and becomes a cofferly::FileError carrying the action, the path and the error
 * code.
 */
#include "files.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "cofferly/errors.hpp"
#include "file_io.hpp"

namespace cofferly_serving::client_example {
namespace {

[[noreturn]] void fail(std::string_view action, const std::filesystem::path& path, int error) {
  throw cofferly::FileError(action, path, error);
}

// With File as a unique_ptr, the stream is closed on every return and on every throw from fail.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  // A missing path is answered before `error` is looked at, so it returns false rather than
  // failing.
  if (status.type() == std::filesystem::file_type::not_found) {
    return false;
  }
  if (error) {
    fail("look for", path, error.value());
  }
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  File file{std::fopen(path.c_str(), "rb")};
  if (!file) {
    fail("read", path, errno);
  }
  std::string content;
  char chunk[1 << 16];
  // Reads 64 KiB chunks until fread returns 0. ferror then tells a read error apart from a normal
  // end of file.
  while (const std::size_t count = std::fread(chunk, 1, sizeof chunk, file.get())) {
    content.append(chunk, count);
  }
  if (std::ferror(file.get())) {
    fail("read", path, errno);
  }
  return content;
}

void replace_file(const std::filesystem::path& path, std::string_view bytes) {
  cofferly::file_io::replace_file(path, bytes);
}

}  // namespace cofferly_serving::client_example
