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
// number of bytes written. Throws FormatError on a bad last group.
std::size_t decode_into(std::string_view text, std::uint8_t* out);

// The same decoding for text that arrives in pieces: feeding the pieces in
// order and then finishing gives exactly what decode_into gives for the
// whole text, failures included.
class Decoder {
 public:
  // Writes the bytes that `text` completes at `out`, which holds at least
  // text.size() bytes; returns their count.
  std::size_t feed(std::string_view text, std::uint8_t* out);
  // Throws FormatError when the text ended in a bad last group.
  void finish() const;

 private:
  // Takes one character; returns false at the "=" that ends the data.
  bool take(unsigned char c, std::uint8_t*& out);

  int quad_position_ = 0;
  int pads_ = 0;
  std::uint32_t left_ = 0;
  std::uint64_t data_characters_ = 0;
  bool ended_ = false;
};

}  // namespace cofferly::base64
