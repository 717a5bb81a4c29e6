#pragma once
// Finds the first byte of JSON string content that needs a closer look:
// '"', '\\', a control character or a byte outside ASCII. Eight bytes at a
// time, since the strings of a package are hundreds of megabytes of base64.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cofferly::detail {

inline std::size_t find_special_json_byte(const char* data, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    std::uint64_t special = has_zero_byte(word ^ (kOnes * '"')) |
                            has_zero_byte(word ^ (kOnes * '\\')) |
                            ((word - kOnes * 0x20) & ~word & kHighs) | (word & kHighs);
    if (special != 0) return i + static_cast<std::size_t>(std::countr_zero(special)) / 8;
  }
  for (; i < size; ++i) {
    auto byte = static_cast<unsigned char>(data[i]);
    if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) return i;
  }
  return size;
}

}  // namespace cofferly::detail
