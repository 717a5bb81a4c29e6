#pragma once
// Base64 into and out of caller-provided buffers, so large packages are
// encoded straight into their JSON text and decoded straight into the buffer
// the cipher works in.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cofferly/bytes.hpp"

namespace cofferly::base64 {

constexpr std::size_t encoded_size(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

// Writes encoded_size(bytes.size()) characters at `out`.
void encode_into(ByteView bytes, char* out);

// An upper bound of the decoded size of `text`.
constexpr std::size_t max_decoded_size(std::size_t char_count) { return (char_count + 3) / 4 * 3; }

// Decodes the leading whole groups of four alphabet characters, stopping at
// the first group that holds anything else (padding included); returns the
// characters consumed. Writes three bytes per group at `out`.
std::size_t decode_whole_groups(std::string_view text, std::uint8_t* out);

// Decodes `text` (characters outside the alphabet are skipped) into `out`,
// which holds at least max_decoded_size(text.size()) bytes; returns the
// number of bytes written. Throws std::invalid_argument on a bad last group.
std::size_t decode_into(std::string_view text, std::uint8_t* out);

}  // namespace cofferly::base64
