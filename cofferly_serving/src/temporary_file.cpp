// The temporary package file of POST /decrypt-file.

#include "temporary_file.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace cofferly_serving::main {
namespace {

[[noreturn]] void throw_os_error(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// TMPDIR when it is set, else /tmp.
std::filesystem::path temporary_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
}

}  // namespace

TemporaryFile::TemporaryFile(std::string_view suffix) {
  std::string name_template = (temporary_directory() / "cofferly-XXXXXX").string() + std::string(suffix);
  fd_ = ::mkstemps(name_template.data(), static_cast<int>(suffix.size()));
  if (fd_ < 0) throw_os_error("cannot create a temporary file in " + name_template);
  path_ = std::move(name_template);
}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!removed_) ::unlink(path_.c_str());
}

void TemporaryFile::write(std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd_, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_os_error("cannot write the temporary file " + path_.string());
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

void TemporaryFile::close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw_os_error("cannot write the temporary file " + path_.string());
}

void TemporaryFile::remove() {
  if (removed_) return;
  if (::unlink(path_.c_str()) != 0) throw_os_error("cannot remove the temporary file " + path_.string());
  removed_ = true;
}

}  // namespace cofferly_serving::main
