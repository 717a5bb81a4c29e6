#pragma once
// The kinds of the library's failures, so that callers tell them apart by
// type. Each derives from the standard exception that such a failure was
// always thrown as, so a catch of that still takes it; what() is the
// failure's message.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "cofferly/export.hpp"

namespace cofferly {

// Text that is not what it must be: JSON, base64, hex, a package's members,
// a key file's, an ISO 8601 date-time.
class COFFERLY_API FormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
  ~FormatError() override;
};

// A package whose tag does not verify: a wrong key, or altered data.
class COFFERLY_API AuthenticationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~AuthenticationError() override;
};

// No key material, a key of a length AES cannot take, or derivation
// parameters that derive no key.
class COFFERLY_API KeyMaterialError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
  ~KeyMaterialError() override;
};

// A system call on a path that failed, worded
// `cannot <action> "<path>": <the system's reason>`.
class COFFERLY_API FileError : public std::system_error {
 public:
  FileError(std::string_view action, const std::filesystem::path& path, int error_number);
  ~FileError() override;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace cofferly
