/*
 * Tests hex encoding and decoding, trimming of Unicode white space at both ends, and
 * read_key_file, which reads a file, trims it and decodes it. Most tests walk a table of named
 * cases and attach the name to each failure. Decoded bytes are compared through coretest::hex_of
 * as lower-case hex text. Decoding accepts only ASCII, with white space allowed only between pairs
 * and at the ends; wider trimming happens before decoding.
 */
#include "cofferly/errors.hpp"
#include "hex.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "test_support.hpp"
#include "utf8.hpp"

namespace cofferly::hex {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(HexEncode, WritesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(encode(Bytes{}), "");
  EXPECT_EQ(encode(coretest::from_hex("000fa0ff7e")), "000fa0ff7e");
  // All 256 byte values are checked against the independent helper hex_of and through a full
  // encode–decode round trip.
  Bytes every_value(256);
  for (int i = 0; i < 256; ++i) every_value[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(encode(every_value), coretest::hex_of(every_value));
  EXPECT_EQ(coretest::hex_of(decode(encode(every_value))), coretest::hex_of(every_value));
}

struct DecodeCase {
  std::string_view name;
  std::string_view text;
  // Expected bytes are written as lower-case hex, so upper-case input must come out lower-case.
  std::string_view bytes_as_hex;
};

// White space may stand before a pair or at the end, but never between the two digits of a pair.
constexpr DecodeCase kDecodable[] = {
    {"lower case", "000fa0ff", "000fa0ff"},
    {"upper case", "000FA0FF", "000fa0ff"},
    {"cases mixed within a pair", "aBCd", "abcd"},
    {"white space before pairs", " 00 0f\ta0\nff", "000fa0ff"},
    {"every ASCII white space", "\t\n\v\f\r 0a", "0a"},
    {"trailing white space", "0a \r\n", "0a"},
    {"empty text", "", ""},
    {"white space alone", " \n\t ", ""},
};

TEST(HexDecode, ReadsDigitsInEitherCaseWithWhiteSpaceBeforePairs) {
  for (const auto& c : kDecodable) {
    EXPECT_EQ(coretest::hex_of(decode(c.text)), c.bytes_as_hex) << c.name;
  }
}

struct RefusedCase {
  std::string_view name;
  std::string_view text;
  std::string_view what;   // names the problem
  std::string_view where;  // and where it stands
};

// Positions are zero-based indices into the text: in "0a0 b" the space is at index 3, in "0x0a"
// the x is at index 1, and in "0a0b0" the lone digit is at index 4. An empty where matches any
// message, so the non-ASCII cases only require the word ASCII.
constexpr RefusedCase kRefused[] = {
    {"space inside a pair", "0a0 b", "0x20", "position 3"},
    {"a letter beyond f", "0a0g", "'g'", "position 3"},
    {"a 0x prefix", "0x0a", "'x'", "position 1"},
    {"an unpaired last digit", "0a0b0", "no partner", "position 4"},
    {"an accented letter", "0a\xc3\xa9", "ASCII", ""},
    {"a no-break space, which is not trimmed here", "\xc2\xa0" "0a", "ASCII", ""},
};

TEST(HexDecode, SaysWhatIsWrongAndWhere) {
  for (const auto& c : kRefused) {
    // Every refusal is a FormatError that mentions hex, states the problem and gives its position.
    EXPECT_THAT([&] { decode(c.text); },
                ThrowsMessage<cofferly::FormatError>(
                    AllOf(HasSubstr("hex"), HasSubstr(std::string(c.what)),
                          HasSubstr(std::string(c.where)))))
        << c.name;
  }
}

struct TrimCase {
  std::string_view name;
  std::string_view text;
  std::string_view trimmed;
};

// Trimming removes Unicode white space, including the four separator controls, from the ends only.
// A zero-width space and a byte that is not valid UTF-8 are kept.
constexpr TrimCase kTrims[] = {
    {"ASCII white space", " \t\n\v\f\r0a\r\n", "0a"},
    {"file, group, record and unit separators", "\x1c\x1d\x1e\x1f" "0a\x1f", "0a"},
    {"no-break space", "\xc2\xa0" "0a\xc2\xa0", "0a"},
    {"next line", "\xc2\x85" "0a", "0a"},
    {"line and paragraph separators", "\xe2\x80\xa8" "0a\xe2\x80\xa9", "0a"},
    {"ideographic and thin spaces", "\xe3\x80\x80" "0a\xe2\x80\x89", "0a"},
    {"white space inside stays", " 0a 0b\t", "0a 0b"},
    {"zero-width space is not white space", "\xe2\x80\x8b" "0a", "\xe2\x80\x8b" "0a"},
    {"other non-ASCII stays", "\xc3\xa9" "0a\xc3\xa9", "\xc3\xa9" "0a\xc3\xa9"},
    {"white space alone", " \xc2\xa0\n", ""},
    {"a byte that is not UTF-8 is not white space", "0a\xa0", "0a\xa0"},
    {"empty", "", ""},
};

TEST(HexTrim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  for (const auto& c : kTrims) {
    EXPECT_EQ(utf8::trim_white_space(c.text), c.trimmed) << c.name;
  }
}

// 64 hex digits, which decode to a 32-byte key.
constexpr std::string_view kKeyHex =
    "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";

struct KeyFileCase {
  std::string_view name;
  std::string content;
};

// Every variant must decode to the same key once trimmed, whether the digits are in lower case or
// upper case.
const KeyFileCase kKeyFiles[] = {
    {"digits alone", std::string(kKeyHex)},
    {"a trailing line break", std::string(kKeyHex) + "\n"},
    {"a trailing no-break space", std::string(kKeyHex) + "\xc2\xa0"},
    {"CRLF and spaces around", "  \r\n" + std::string(kKeyHex) + "\r\n"},
    {"upper case", "00112233445566778899AABBCCDDEEFF0123456789ABCDEFFEDCBA9876543210"},
};

TEST(HexReadKeyFile, TrimsTheTextAndDecodesIt) {
  coretest::TempDir dir;
  for (const auto& c : kKeyFiles) {
    // The same file is overwritten for each case.
    coretest::write_file(dir / "master_key.txt", c.content);
    EXPECT_EQ(coretest::hex_of(read_key_file(dir / "master_key.txt")), kKeyHex) << c.name;
  }
}

TEST(HexReadKeyFile, RefusesDigitsSplitInsideAPair) {
  coretest::TempDir dir;
  // The space lies inside the text, so trimming keeps it and decoding refuses the split pair.
  coretest::write_file(dir / "master_key.txt", "0a0 b\n");
  EXPECT_THAT([&] { read_key_file(dir / "master_key.txt"); },
              ThrowsMessage<cofferly::FormatError>(HasSubstr("hex")));
}

TEST(HexReadKeyFile, NamesAMissingFile) {
  coretest::TempDir dir;
  const auto missing = dir / "no_such_key.txt";
  // A missing key file gives a FileError, not a FormatError, and its message contains the path.
  EXPECT_THAT([&] { read_key_file(missing); },
              ThrowsMessage<cofferly::FileError>(HasSubstr(missing.string())));
}

}  // namespace
}  // namespace cofferly::hex
