#pragma once
// Failures of the operating system on a path, worded for a user.

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "cofferly/errors.hpp"

namespace cofferly::detail {

// `cannot open "model.pt": No such file or directory`, carrying the
// reason's number for callers that word it their own way.
inline FileError file_error(std::string_view action, const std::filesystem::path& path,
                            int error_number = errno) {
  return FileError(action, path, error_number);
}

}  // namespace cofferly::detail
