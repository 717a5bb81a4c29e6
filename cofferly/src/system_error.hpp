#pragma once
// Failures of the operating system, worded for a user.

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace cofferly::detail {

// "cannot open \"model.pt\": No such file or directory", carrying the
// reason's number for callers that word it their own way.
inline std::system_error file_error(std::string_view what, const std::filesystem::path& path,
                                    int error_number = errno) {
  return std::system_error(error_number, std::generic_category(),
                           std::string(what) + " \"" + path.string() + "\"");
}

}  // namespace cofferly::detail
