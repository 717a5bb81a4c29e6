/*
 * Picks, once at start-up, either the 64-byte AVX-512 scan or the portable eight-byte one. Each
 * scan hands its tail to the next smaller step, down to single bytes, and returns size when
 * nothing special turns up.
 */
#include "string_scan.hpp"

#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace cofferly::detail {

namespace {

bool is_special(unsigned char byte) { return byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80; }

std::size_t find_eight_at_a_time(const char* data, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Flags each zero byte. XOR with a byte repeated eight times turns every copy of that byte to
  // zero; for example 0x22 ^ 0x22 is 0.
  auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    // Borrows only run upwards, so the lowest flagged byte is exact.
    std::uint64_t special = has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\')) |
                            ((word - kOnes * 0x20) & ~word & kHighs) | (word & kHighs);
    // Each flag sits in its byte's top bit, so countr_zero / 8 is the byte's offset: bit 23 gives
    // byte 2.
    if (special != 0) return i + static_cast<std::size_t>(std::countr_zero(special)) / 8;
  }
  for (; i < size; ++i) {
    if (is_special(static_cast<unsigned char>(data[i]))) return i;
  }
  return size;
}

// The target attribute lets this one function use AVX-512 instructions. It is only called when
// kHasAvx512bw holds.
__attribute__((target("avx512f,avx512bw")))
std::size_t find_64_at_a_time(const char* data, std::size_t size) {
  const __m512i quote = _mm512_set1_epi8('"');
  const __m512i backslash = _mm512_set1_epi8('\\');
  const __m512i space = _mm512_set1_epi8(0x20);
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    __m512i bytes = _mm512_loadu_si512(data + i);
    // Unsigned "below space" catches control characters; signed "below
    // zero" catches everything outside ASCII.
    __mmask64 special = _mm512_cmpeq_epi8_mask(bytes, quote) | _mm512_cmpeq_epi8_mask(bytes, backslash) |
                        _mm512_cmplt_epu8_mask(bytes, space) | _mm512_movepi8_mask(bytes);
    // Bit k of the mask stands for byte k, so its lowest set bit is the first special byte.
    if (special != 0) return i + static_cast<std::size_t>(std::countr_zero(special));
  }
  return i + find_eight_at_a_time(data + i, size - i);
}

bool has_avx512bw() {
  // This runs during static initialisation, before main, when the CPU data may not yet be set up;
  // this call sets it up.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw");
}

const bool kHasAvx512bw = has_avx512bw();

}  // namespace

std::size_t find_special_json_byte(const char* data, std::size_t size) {
  return kHasAvx512bw ? find_64_at_a_time(data, size) : find_eight_at_a_time(data, size);
}

}  // namespace cofferly::detail
