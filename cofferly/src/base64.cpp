#include "base64.hpp"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "cofferly/errors.hpp"
#include "base64_vbmi.hpp"

namespace cofferly::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint32_t kInvalid = 0x01000000;

// Two characters for each 12-bit value: half the lookups of a 6-bit table.
struct PairTable {
  std::array<std::uint16_t, 4096> pairs{};
  constexpr PairTable() {
    for (int v = 0; v < 4096; ++v) {
      pairs[v] = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[v >> 6]) |
                                            static_cast<unsigned char>(kAlphabet[v & 63]) << 8);
    }
  }
};
constexpr PairTable kPairTable;

// The value of each character pre-shifted to its place in a 24-bit group;
// every character outside the alphabet sets bit 24.
struct DecodeTables {
  std::array<std::array<std::uint32_t, 256>, 4> shifted{};
  std::array<int, 256> value{};
  constexpr DecodeTables() {
    for (int c = 0; c < 256; ++c) {
      value[c] = -1;
      for (auto& table : shifted) table[c] = kInvalid;
    }
    for (int v = 0; v < 64; ++v) {
      auto c = static_cast<unsigned char>(kAlphabet[v]);
      value[c] = v;
      for (int position = 0; position < 4; ++position) {
        shifted[position][c] = static_cast<std::uint32_t>(v) << (18 - 6 * position);
      }
    }
  }
};
constexpr DecodeTables kDecode;

const bool kHasVbmi = vbmi::is_supported();

[[noreturn]] void fail(const std::string& why) { throw FormatError("invalid base64: " + why); }

}  // namespace

std::size_t decode_whole_groups(std::string_view text, std::uint8_t* out) {
  std::size_t vector_done = kHasVbmi ? vbmi::decode_blocks(text.data(), text.size(), out) : 0;
  out += vector_done / 4 * 3;
  text.remove_prefix(vector_done);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t groups = text.size() / 4;
  std::size_t g = 0;
  for (; g < groups; ++g, in += 4) {
    std::uint32_t word = kDecode.shifted[0][in[0]] | kDecode.shifted[1][in[1]] |
                         kDecode.shifted[2][in[2]] | kDecode.shifted[3][in[3]];
    if (word & kInvalid) break;
    out[0] = static_cast<std::uint8_t>(word >> 16);
    out[1] = static_cast<std::uint8_t>(word >> 8);
    out[2] = static_cast<std::uint8_t>(word);
    out += 3;
  }
  return vector_done + g * 4;
}

void encode_into(ByteView bytes, char* out) {
  if (kHasVbmi) {
    std::size_t done = vbmi::encode_blocks(bytes.data(), bytes.size(), out);
    bytes = bytes.subspan(done);
    out += done / 3 * 4;
  }
  const std::uint8_t* in = bytes.data();
  std::size_t whole = bytes.size() / 3;
  for (std::size_t i = 0; i < whole; ++i, in += 3, out += 4) {
    std::uint32_t v = static_cast<std::uint32_t>(in[0]) << 16 | in[1] << 8 | in[2];
    std::memcpy(out, &kPairTable.pairs[v >> 12], 2);
    std::memcpy(out + 2, &kPairTable.pairs[v & 0xfff], 2);
  }
  std::size_t rest = bytes.size() - whole * 3;
  if (rest == 0) return;
  std::uint32_t v = static_cast<std::uint32_t>(in[0]) << 16 | (rest == 2 ? in[1] << 8 : 0);
  out[0] = kAlphabet[v >> 18];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = '=';
}

std::size_t decode_into(std::string_view text, std::uint8_t* out) {
  Decoder decoder;
  std::size_t written = decoder.feed(text, out);
  decoder.finish();
  return written;
}

// Whole groups of alphabet characters, as every encoder writes them, go
// through the fast path; the rest one character at a time: anything outside
// the alphabet is skipped, and "=" that completes a group ends the data.
// Stray "=" before a group has two characters is skipped too.
std::size_t Decoder::feed(std::string_view text, std::uint8_t* out) {
  std::uint8_t* const start = out;
  std::size_t i = 0;
  while (i < text.size() && !ended_) {
    if (quad_position_ == 0) {
      std::size_t whole = decode_whole_groups(text.substr(i), out);
      out += whole / 4 * 3;
      data_characters_ += whole;
      i += whole;
      if (i == text.size()) break;
    }
    // At least one character, so that a group the fast path refused moves
    // on; back to the fast path only at a group that may be whole.
    do {
      ended_ = !take(static_cast<unsigned char>(text[i++]), out);
    } while (i < text.size() && !ended_ &&
             (quad_position_ != 0 || kDecode.value[static_cast<unsigned char>(text[i])] < 0));
  }
  return static_cast<std::size_t>(out - start);
}

bool Decoder::take(unsigned char c, std::uint8_t*& out) {
  if (c == '=') {
    if (quad_position_ >= 2 && quad_position_ + ++pads_ >= 4) {
      quad_position_ = 0;
      return false;
    }
    return true;
  }
  int v = kDecode.value[c];
  if (v < 0) return true;
  pads_ = 0;
  ++data_characters_;
  switch (quad_position_) {
    case 0: left_ = static_cast<std::uint32_t>(v); break;
    case 1: *out++ = static_cast<std::uint8_t>(left_ << 2 | v >> 4); left_ = v & 0x0f; break;
    case 2: *out++ = static_cast<std::uint8_t>(left_ << 4 | v >> 2); left_ = v & 0x03; break;
    case 3: *out++ = static_cast<std::uint8_t>(left_ << 6 | v); left_ = 0; break;
  }
  quad_position_ = (quad_position_ + 1) % 4;
  return true;
}

void Decoder::finish() const {
  if (quad_position_ == 1) {
    fail(std::to_string(data_characters_) +
         " data characters is not a whole number of groups (one too many)");
  }
  if (quad_position_ != 0) {
    fail("the last group of " + std::to_string(quad_position_) +
         " characters lacks its \"=\" padding");
  }
}

}  // namespace cofferly::base64
