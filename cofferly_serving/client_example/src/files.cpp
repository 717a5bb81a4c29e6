#include "files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "file_io.hpp"

namespace cofferly_serving::client_example {
namespace {

[[noreturn]] void fail(std::string_view action, const std::filesystem::path& path, int error) {
  throw std::runtime_error(std::string(action) + " " + path.string() + ": " + std::strerror(error));
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    return false;
  }
  if (error) {
    fail("looking for", path, error.value());
  }
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  File file{std::fopen(path.c_str(), "rb")};
  if (!file) {
    fail("reading", path, errno);
  }
  std::string content;
  char chunk[1 << 16];
  while (const std::size_t count = std::fread(chunk, 1, sizeof chunk, file.get())) {
    content.append(chunk, count);
  }
  if (std::ferror(file.get())) {
    fail("reading", path, errno);
  }
  return content;
}

void replace_file(const std::filesystem::path& path, std::string_view bytes) {
  try {
    cofferly::file_io::replace_file(path, bytes);
  } catch (const std::system_error& failure) {
    fail("writing", path, failure.code().value());
  }
}

}  // namespace cofferly_serving::client_example
