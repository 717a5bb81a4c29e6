/*
 * Converts between bytes and hex text. Encoding writes two lower-case digits for each byte.
 * Decoding first rejects any non-ASCII byte, then reads digit pairs, skipping ASCII white space
 * only before each pair. It throws FormatError naming the character and its position.
 * read_key_file checks that the file is UTF-8 and trims its ends before decoding.
 */
#include "hex.hpp"

#include <stdexcept>
#include <string>

#include "cofferly/errors.hpp"
#include "file_io.hpp"
#include "utf8.hpp"

namespace cofferly::hex {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Matches a space and the controls tab through carriage return (0x09 to 0x0d).
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string describe(char c) {
  auto byte = static_cast<unsigned char>(c);
  // Printable ASCII other than the space is shown in quotes; anything else is shown as a code, so
  // a tab becomes 0x09.
  if (byte >= 0x21 && byte < 0x7f) return std::string("'") + c + "'";
  char code[8];
  std::snprintf(code, sizeof code, "0x%02x", byte);
  return code;
}

[[noreturn]] void fail(const std::string& why) {
  throw FormatError("invalid hex text: " + why);
}

template <typename Text>
Text encoded(ByteView bytes) {
  Text text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first: the byte 0x3c becomes "3c".
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace

std::string encode(ByteView bytes) { return encoded<std::string>(bytes); }

SecretBytes encode_secret(ByteView bytes) { return encoded<SecretBytes>(bytes); }

SecretBytes decode(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Any byte at or above 0x80 fails at once, before any pair is read.
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      fail("non-ASCII character at position " + std::to_string(i));
    }
  }
  SecretBytes bytes;
  bytes.reserve(text.size() / 2);
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    if (i == text.size()) return bytes;
    int high = digit_value(text[i]);
    if (high < 0) fail(describe(text[i]) + " at position " + std::to_string(i) + " is not a hex digit");
    // In "abc", the c at position 2 has no partner, which fails as an odd number of digits.
    if (i + 1 == text.size()) {
      fail("the last digit, at position " + std::to_string(i) + ", has no partner (odd number of digits)");
    }
    int low = digit_value(text[i + 1]);
    if (low < 0) {
      fail(describe(text[i + 1]) + " at position " + std::to_string(i + 1) + " is not a hex digit");
    }
    // The digits 'f' and '0' give 0xf0.
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    i += 2;
  }
}

SecretBytes read_key_file(const std::filesystem::path& path) {
  const SecretBytes content = file_io::read_secret(path);
  const std::string_view text = text_of(content);
  if (!utf8::is_valid(text)) {
    throw FormatError("master key file \"" + path.string() + "\" is not valid UTF-8 text");
  }
  // Unicode white space is trimmed only at the ends; any inside the text is non-ASCII and still
  // fails the decode.
  return decode(utf8::trim_white_space(text));
}

}  // namespace cofferly::hex
