#pragma once
// Master keys as text: lower-case hex out; hex in, read leniently as users
// type it.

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
// Throws FormatError naming the offending character and where it
// stands, an unpaired last digit, or text that is not ASCII. The number of
// bytes is not checked here.
SecretBytes decode(std::string_view text);

// Reads a master-key file: its whole text, trimmed of Unicode white space at
// both ends, hex-decoded.
SecretBytes read_key_file(const std::filesystem::path& path);

}  // namespace cofferly::hex
