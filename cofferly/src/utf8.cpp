/*
 * Validates and decodes UTF-8 around one classifier, sequence_length, which the other functions
 * here call at each position. A result of 0 marks a byte that starts no valid sequence; decode and
 * character_count then take that byte as one character of its own. trim_white_space works on the
 * output of decode.
 */
#include "utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace cofferly::utf8 {

namespace {
bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }
}  // namespace

// Expects i < text.size(). Leads 0xc0 and 0xc1, leads from 0xf5 up, and lone continuation bytes
// all reach the final return 0. For example, 0xc3 0xa9 gives 2, but 0xc3 as the last byte gives 0.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = at(i);
  std::size_t remaining = text.size() - i;
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    return remaining >= 2 && is_continuation(at(i + 1)) ? 2 : 0;
  }
  if (lead >= 0xe0 && lead <= 0xef) {
    if (remaining < 3 || !is_continuation(at(i + 1)) || !is_continuation(at(i + 2))) return 0;
    if (lead == 0xe0 && at(i + 1) < 0xa0) return 0;  // overlong
    if (lead == 0xed && at(i + 1) >= 0xa0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    if (remaining < 4 || !is_continuation(at(i + 1)) || !is_continuation(at(i + 2)) ||
        !is_continuation(at(i + 3))) {
      return 0;
    }
    if (lead == 0xf0 && at(i + 1) < 0x90) return 0;  // overlong
    if (lead == 0xf4 && at(i + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool is_valid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Skip ASCII eight bytes at a time: most text here is ASCII.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      // If no top bit is set in the eight bytes, all of them are ASCII. Otherwise the text is
      // decoded one sequence at a time, and the fast path is tried again from the new position.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t length = sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  // An invalid byte still counts as one character; for example "a", 0xff, 0xc3 0xa9 counts 3.
  for (std::size_t i = 0; i < text.size(); ++count) i += std::max<std::size_t>(sequence_length(text, i), 1);
  return count;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
         c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  const std::vector<CodePoint> code_points = decode(text);
  // An invalid byte stands for itself in `code_points`: never white space.
  auto is_space = [](const CodePoint& code_point) {
    // decode gives a lone invalid byte its own value, so without this test a stray 0x85 or 0xa0
    // would pass for next line or no-break space.
    return !(code_point.length == 1 && code_point.value >= 0x80) && is_white_space(code_point.value);
  };
  std::size_t begin = 0;
  std::size_t end = code_points.size();
  while (begin < end && is_space(code_points[begin])) ++begin;
  while (end > begin && is_space(code_points[end - 1])) --end;
  // All white space, or empty text: the result is an empty view at the text's start.
  if (begin == end) return text.substr(0, 0);
  const std::size_t first = code_points[begin].offset;
  const std::size_t last = code_points[end - 1].offset + code_points[end - 1].length;
  return text.substr(first, last - first);
}

std::vector<CodePoint> decode(std::string_view text) {
  std::vector<CodePoint> code_points;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = sequence_length(text, i);
    auto lead = static_cast<unsigned char>(text[i]);
    char32_t value = lead;
    if (length == 0) {
      length = 1;
    } else if (length > 1) {
      // 0x7f >> length keeps the lead's payload bits: 0x1f, 0x0f and 0x07 for 2, 3 and 4 bytes.
      // For example, 0xc3 0xa9 gives 0x03 << 6 | 0x29 = 0xe9.
      value = lead & (0x7f >> length);
      for (std::size_t k = 1; k < length; ++k) {
        value = value << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
      }
    }
    code_points.push_back({value, i, length});
    i += length;
  }
  return code_points;
}

}  // namespace cofferly::utf8
