#pragma once
// Base64 with AVX-512 VBMI: 48 bytes to 64 characters and back per step.
// Used when the CPU has it; the portable code handles the rest.

#include <cstddef>
#include <cstdint>

namespace cofferly::base64::vbmi {

bool is_supported();

// Encodes whole 48-byte blocks; returns the number of bytes consumed.
std::size_t encode_blocks(const std::uint8_t* in, std::size_t size, char* out);

// Decodes whole 64-character blocks of alphabet characters, stopping before
// the first block that holds anything else; returns the characters consumed
// (a multiple of 64). Writes 48 bytes per block.
std::size_t decode_blocks(const char* in, std::size_t size, std::uint8_t* out);

}  // namespace cofferly::base64::vbmi
