#pragma once
// The key file: {"keyinfo": "<KeyInfo JSON text>", "created_at": "<UTC time>"}
// written indented, and the "master_key.txt" that goes beside it.

#include <string>
#include <string_view>

#include "cofferly/keymanager.hpp"

namespace cofferly::keyfile {

inline constexpr std::string_view kMasterKeyFileName = "master_key.txt";

// The key file's text: two-space indent, no line feed at the end.
std::string render(const keymanager::KeyInfo& keyinfo, std::string_view created_at);

// The path of "master_key.txt" in the directory of `keyfile_path`, by path
// rules alone: "/" between segments, empty and "." segments dropped, ".."
// kept, the bare name when the directory part is empty.
std::string master_key_path_beside(std::string_view keyfile_path);

// True when the last segment of `keyfile_path` is "master_key.txt": the
// master key would then overwrite the key file.
bool is_master_key_file_name(std::string_view keyfile_path);

}  // namespace cofferly::keyfile
