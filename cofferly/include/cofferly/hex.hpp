#pragma once
// Master keys as text: lower-case hex out; hex in, read leniently as users
// type it; and the trim applied to master-key files.

#include <filesystem>
#include <string>
#include <string_view>

#include "cofferly/bytes.hpp"
#include "cofferly/secret_bytes.hpp"

namespace cofferly::hex {

// Lower-case hex, two digits a byte, no separators.
std::string encode(ByteView bytes);
// The same, for a master key whose text must be wiped too.
SecretBytes encode_secret(ByteView bytes);

// Digits in either case; ASCII white space may stand before each pair.
// Throws std::invalid_argument naming the offending character and where it
// stands, an unpaired last digit, or text that is not ASCII. The number of
// bytes is not checked here.
SecretBytes decode(std::string_view text);

// Removes Unicode white space at both ends of UTF-8 text (the ASCII white
// space, the file/group/record/unit separators, no-break space, line and
// paragraph separators, and the other space separators).
std::string_view trim(std::string_view text);

// Reads a master-key file: its whole text, trimmed, hex-decoded.
SecretBytes read_key_file(const std::filesystem::path& path);

}  // namespace cofferly::hex
