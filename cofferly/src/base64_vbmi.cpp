#include "base64_vbmi.hpp"

// GCC 12's VBMI intrinsics trip its own uninitialised-value warning.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace cofferly::base64::vbmi {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each 7-bit character, 0x80 for characters outside the alphabet.
struct DecodeTable {
  alignas(64) std::uint8_t values[128];
  constexpr DecodeTable() : values() {
    for (auto& value : values) value = 0x80;
    for (int v = 0; v < 64; ++v) values[static_cast<unsigned char>(kAlphabet[v])] = static_cast<std::uint8_t>(v);
  }
};
constexpr DecodeTable kDecodeTable;

}  // namespace

bool is_supported() {
  __builtin_cpu_init();  // may run before the CPU model is known otherwise
  return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
}

__attribute__((target("avx512f,avx512bw,avx512vbmi")))
std::size_t encode_blocks(const std::uint8_t* in, std::size_t size, char* out) {
  // Each 32-bit lane gets the bytes b1 b0 b2 b1 of its 3-byte group, so one
  // multishift puts every 6-bit field in the low bits of its own byte.
  const __m512i spread = _mm512_setr_epi32(
      0x01020001, 0x04050304, 0x07080607, 0x0a0b090a, 0x0d0e0c0d, 0x10110f10, 0x13141213, 0x16171516,
      0x191a1819, 0x1c1d1b1c, 0x1f201e1f, 0x22232122, 0x25262425, 0x28292728, 0x2b2c2a2b, 0x2e2f2d2e);
  const __m512i fields = _mm512_set1_epi64(0x3036242a1016040a);
  const __m512i alphabet = _mm512_loadu_si512(kAlphabet);
  constexpr __mmask64 kInputMask = (__mmask64{1} << 48) - 1;
  std::size_t done = 0;
  for (; done + 48 <= size; done += 48, out += 64) {
    __m512i bytes = _mm512_maskz_loadu_epi8(kInputMask, in + done);
    __m512i groups = _mm512_permutexvar_epi8(spread, bytes);
    __m512i indices = _mm512_multishift_epi64_epi8(fields, groups);
    _mm512_storeu_si512(out, _mm512_permutexvar_epi8(indices, alphabet));
  }
  return done;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi")))
std::size_t decode_blocks(const char* in, std::size_t size, std::uint8_t* out) {
  const __m512i table_low = _mm512_load_si512(kDecodeTable.values);
  const __m512i table_high = _mm512_load_si512(kDecodeTable.values + 64);
  const __m512i merge_pairs = _mm512_set1_epi32(0x01400140);   // a * 64 + b
  const __m512i merge_halves = _mm512_set1_epi32(0x00011000);  // ab * 4096 + cd
  // The three bytes of each 24-bit group, most significant first.
  alignas(64) static constexpr std::uint8_t kPackOrder[64] = {
      2,  1,  0,  6,  5,  4,  10, 9,  8,  14, 13, 12, 18, 17, 16, 22, 21, 20, 26, 25, 24, 30, 29, 28,
      34, 33, 32, 38, 37, 36, 42, 41, 40, 46, 45, 44, 50, 49, 48, 54, 53, 52, 58, 57, 56, 62, 61, 60};
  const __m512i pack_order = _mm512_load_si512(kPackOrder);
  constexpr __mmask64 kOutputMask = (__mmask64{1} << 48) - 1;
  std::size_t done = 0;
  for (; done + 64 <= size; done += 64, out += 48) {
    __m512i characters = _mm512_loadu_si512(in + done);
    __m512i values = _mm512_permutex2var_epi8(table_low, characters, table_high);
    // Characters outside the alphabet map to 0x80, non-ASCII ones carry it.
    if (_mm512_movepi8_mask(_mm512_or_si512(values, characters)) != 0) break;
    __m512i pairs = _mm512_maddubs_epi16(values, merge_pairs);
    __m512i groups = _mm512_madd_epi16(pairs, merge_halves);
    _mm512_mask_storeu_epi8(out, kOutputMask, _mm512_permutexvar_epi8(pack_order, groups));
  }
  return done;
}

}  // namespace cofferly::base64::vbmi
