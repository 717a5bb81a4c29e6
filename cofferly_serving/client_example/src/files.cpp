#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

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
  std::filesystem::path partial = path;
  partial += ".partial-" + std::to_string(::getpid());

  // Mode 0666 less the umask, as for any file a user's program creates.
  const int descriptor = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    fail("writing", path, errno);
  }
  std::size_t written = 0;
  int error = 0;
  while (written < bytes.size() && error == 0) {
    const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno != EINTR) {
      error = errno;
    } else if (count > 0) {
      written += static_cast<std::size_t>(count);
    }
  }
  if (::close(descriptor) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && std::rename(partial.c_str(), path.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(partial.c_str());
    fail("writing", path, error);
  }
}

}  // namespace cofferly_serving::client_example
