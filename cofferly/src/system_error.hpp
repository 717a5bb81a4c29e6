#pragma once
// Failures of the operating system, worded for a user.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cofferly::detail {

// "cannot open \"model.pt\": No such file or directory"
inline std::runtime_error file_error(std::string_view what, const std::filesystem::path& path,
                                     int error_number = errno) {
  return std::runtime_error(std::string(what) + " \"" + path.string() +
                            "\": " + std::strerror(error_number));
}

}  // namespace cofferly::detail
