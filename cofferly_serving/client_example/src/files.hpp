#pragma once
// Whole-file reads and writes of the client. Failures throw
// cofferly::FileError: `cannot <read|write|...> "<path>": <reason>`.

#include <filesystem>
#include <string>
#include <string_view>

namespace cofferly_serving::client_example {

// True when anything at all stands at `path`: a file, a directory, even a
// dangling symbolic link.
bool entry_exists(const std::filesystem::path& path);

std::string read_file(const std::filesystem::path& path);

// Writes `bytes` to `path` the way cofferly writes every file
// (cofferly::file_io::replace_file): complete or not at all where that is
// possible, links and devices kept.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace cofferly_serving::client_example
