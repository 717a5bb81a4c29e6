#pragma once
// Whole-file reads and writes of the client. Failures throw
// std::runtime_error reading "<reading|writing> <path>: <reason>".

#include <filesystem>
#include <string>
#include <string_view>

namespace cofferly_serving::client_example {

// True when anything at all stands at `path`: a file, a directory, even a
// dangling symbolic link.
bool entry_exists(const std::filesystem::path& path);

std::string read_file(const std::filesystem::path& path);

// Writes `bytes` to a new file beside `path` and renames it over `path` once
// complete, so a failed write never leaves a cut-off file and an earlier file
// at `path` stays as it was.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace cofferly_serving::client_example
