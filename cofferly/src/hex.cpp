#include "cofferly/hex.hpp"

#include <stdexcept>
#include <string>

#include "cofferly/file_io.hpp"
#include "cofferly/utf8.hpp"

namespace cofferly::hex {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string describe(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x21 && byte < 0x7f) return std::string("'") + c + "'";
  char code[8];
  std::snprintf(code, sizeof code, "0x%02x", byte);
  return code;
}

[[noreturn]] void fail(const std::string& why) {
  throw std::invalid_argument("invalid hex text: " + why);
}

// Code points that count as white space at the ends of a master-key file:
// the space separators, and the characters of the bidirectional classes
// WS, B and S.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 ||
         c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

std::string encode(ByteView bytes) {
  std::string text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

Bytes decode(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      fail("non-ASCII character at position " + std::to_string(i));
    }
  }
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    if (i == text.size()) return bytes;
    int high = digit_value(text[i]);
    if (high < 0) fail(describe(text[i]) + " at position " + std::to_string(i) + " is not a hex digit");
    if (i + 1 == text.size()) {
      fail("the last digit, at position " + std::to_string(i) + ", has no partner (odd number of digits)");
    }
    int low = digit_value(text[i + 1]);
    if (low < 0) {
      fail(describe(text[i + 1]) + " at position " + std::to_string(i + 1) + " is not a hex digit");
    }
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    i += 2;
  }
}

std::string_view trim(std::string_view text) {
  auto code_points = utf8::decode(text);
  std::size_t begin = 0;
  std::size_t end = code_points.size();
  while (begin < end && is_unicode_space(code_points[begin].value)) ++begin;
  while (end > begin && is_unicode_space(code_points[end - 1].value)) --end;
  if (begin == end) return text.substr(0, 0);
  std::size_t first = code_points[begin].offset;
  std::size_t last = code_points[end - 1].offset + code_points[end - 1].length;
  return text.substr(first, last - first);
}

Bytes read_key_file(const std::filesystem::path& path) {
  std::string text = file_io::read_text(path);
  if (!utf8::is_valid(text)) {
    throw std::invalid_argument("master key file \"" + path.string() + "\" is not valid UTF-8 text");
  }
  return decode(trim(text));
}

}  // namespace cofferly::hex
