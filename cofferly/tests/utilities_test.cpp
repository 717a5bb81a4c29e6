/*
 * Tests the base64, timestamp-writing and ISO 8601-reading helpers of cofferly::utilities; the
 * tests sit inside that namespace, so b64e, b64d, utc_now_iso, iso_from_unix_microseconds and
 * parse_iso are called unqualified. Base64 is checked against the RFC vectors, against fixture
 * data whose hex is decoded by test_support rather than by the library, and on every length from 0
 * to 256. Separate tables check the decoder's skipping of characters outside the alphabet and its
 * refusal of incomplete groups. Parsed DateTime values are turned into std::chrono instants by
 * to_time_point, so times are compared as instants and not field by field.
 */
#include "cofferly/errors.hpp"
#include "cofferly/utilities.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "test_support.hpp"

namespace cofferly::utilities {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Both sides are string_view so the vector table can be constexpr; `bytes` holds the raw bytes
// written as text.
struct Base64Case {
  std::string_view bytes;
  std::string_view text;
};

// RFC 4648, section 10.
constexpr Base64Case kRfc4648Vectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(B64e, MatchesTheRfcVectors) {
  for (const auto& c : kRfc4648Vectors) {
    EXPECT_EQ(b64e(coretest::bytes_of(c.bytes)), c.text) << "bytes: " << c.bytes;
  }
}

TEST(B64d, MatchesTheRfcVectors) {
  for (const auto& c : kRfc4648Vectors) {
    EXPECT_EQ(coretest::text_of(b64d(c.text)), c.bytes) << "text: " << c.text;
  }
}

// 15 of the 16 bytes make five full groups, which is 20 characters. The last byte makes two
// characters plus "==", giving 24 in all.
TEST(B64e, SixteenZeroBytesGiveTwentyFourCharactersEndingInPadding) {
  EXPECT_EQ(b64e(Bytes(16, 0)), "AAAAAAAAAAAAAAAAAAAAAA==");
}

// Each fixture case stores the same bytes twice, as hex and as base64 from another encoder. Nonce,
// tag and ciphertext are checked in the encoding direction, and the ciphertext also in the
// decoding direction, compared as hex.
TEST(B64e, AgreesWithAnIndependentEncoderOnFixtureData) {
  const auto vectors = coretest::fixture_json("aes_gcm_vectors.json");
  for (const auto& c : vectors["cases"]) {
    const auto& package = c["package"];
    EXPECT_EQ(b64e(coretest::from_hex(c["nonce"].get<std::string>())), package["nonce"]);
    EXPECT_EQ(b64e(coretest::from_hex(c["tag"].get<std::string>())), package["tag"]);
    EXPECT_EQ(b64e(coretest::from_hex(c["ciphertext"].get<std::string>())),
              package["ciphertext"]);
    EXPECT_EQ(coretest::hex_of(b64d(package["ciphertext"].get<std::string>())),
              c["ciphertext"]);
  }
}

// Lengths 0 to 256 inclusive, each a prefix of the bytes 0..255. The size must be
// 4*ceil(length/3); for example, length 4 gives 4*((4+2)/3) = 8. There must be no line breaks, and
// decoding must give the prefix back.
TEST(B64, RoundTripsEveryLengthAndByteValue) {
  Bytes every_value(256);
  for (int i = 0; i < 256; ++i) every_value[i] = static_cast<std::uint8_t>(i);
  for (std::size_t length = 0; length <= every_value.size(); ++length) {
    const Bytes bytes(every_value.begin(), every_value.begin() + length);
    const std::string text = b64e(bytes);
    EXPECT_EQ(text.size(), 4 * ((length + 2) / 3)) << "length " << length;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(coretest::hex_of(b64d(text)), coretest::hex_of(bytes)) << "length " << length;
  }
}

struct LenientCase {
  std::string_view name;
  std::string_view text;
  std::string_view bytes;
};

// Each expected value is what remains after the decoder drops every character outside A-Z, a-z,
// 0-9, '+', '/' and padding. A multi-byte UTF-8 character is dropped whole, and '-' and '_' are
// dropped rather than read as url-safe digits. For example, the first case reduces to
// "Zm9vYmFyZm9vYg==", which is "foobarfoob".
constexpr LenientCase kSkippedCharacters[] = {
    {"spaces, tabs and line breaks", "Zm9v YmFy\r\nZm9v\tYg==\n", "foobarfoob"},
    {"an accented letter", "Zm9v\xc3\xa9YmFy", "foobar"},
    {"a character beyond the BMP", "\xf0\x9f\x98\x80Zm9vYmFy", "foobar"},
    {"url-safe and other punctuation", "Zm9v-YmFy_!", "foobar"},
    {"empty text", "", ""},
    {"white space alone", " \r\n\t", ""},
    {"no alphabet character at all", "!?* \xc3\xa9", ""},
};

TEST(B64d, SkipsCharactersOutsideTheAlphabet) {
  for (const auto& c : kSkippedCharacters) {
    EXPECT_EQ(coretest::text_of(b64d(c.text)), c.bytes) << c.name;
  }
}

struct MalformedCase {
  std::string_view name;
  std::string_view text;
};

// Each case fails only after skipping: "Zm 9v\nY" becomes "Zm9vY", five data characters. The last
// three cases leave a final group shorter than four, such as "Zg=" with one padding character.
constexpr MalformedCase kMalformedBase64[] = {
    {"a lone character", "Z"},
    {"five data characters", "Zm9vY"},
    {"five data characters once white space is skipped", "Zm 9v\nY"},
    {"a last group of two without padding", "Zm9vYm"},
    {"a last group of three without padding", "Zm9vYmE"},
    {"a last group of two with one padding character", "Zg="},
};

TEST(B64d, RefusesGroupsThatAreNotWhole) {
  for (const auto& c : kMalformedBase64) {
    // Each case must throw cofferly::FormatError whose message contains "base64", not merely any
    // exception.
    EXPECT_THAT([&] { b64d(c.text); }, ThrowsMessage<cofferly::FormatError>(HasSubstr("base64")))
        << c.name;
  }
}

// True when `text` has the shape of `pattern`, in which 'd' stands for any
// decimal digit and every other character for itself.
bool has_shape(std::string_view text, std::string_view pattern) {
  // Comparing the lengths first keeps pattern[i] in range inside the loop.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool ok = pattern[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

TEST(UtcNowIso, HasTheExtendedFormWithOffsetAndOptionalMicroseconds) {
  // The writer leaves out a zero fraction, so either form is accepted, and repeated calls may show
  // both.
  for (int i = 0; i < 20; ++i) {
    const std::string text = utc_now_iso();
    EXPECT_TRUE(has_shape(text, "dddd-dd-ddTdd:dd:dd+00:00") ||
                has_shape(text, "dddd-dd-ddTdd:dd:dd.dddddd+00:00"))
        << text;
  }
}

std::chrono::sys_time<std::chrono::microseconds> to_time_point(const DateTime& value) {
  using namespace std::chrono;
  // A missing offset counts as UTC through value_or(0). The offset is subtracted, so
  // 14:06:32+05:30 gives 08:36:32 UTC. Fields are not validated here; sys_days arithmetic
  // normalises them.
  const sys_days day = year{value.year} / month{static_cast<unsigned>(value.month)} /
                       std::chrono::day{static_cast<unsigned>(value.day)};
  return day + hours{value.hour} + minutes{value.minute} + seconds{value.second} +
         microseconds{value.microsecond} - seconds{value.utc_offset_seconds.value_or(0)};
}

TEST(UtcNowIso, ReadsBackAsTheCurrentInstantInUtc) {
  const auto before = std::chrono::system_clock::now();
  const DateTime parsed = parse_iso(utc_now_iso());
  const auto after = std::chrono::system_clock::now();

  EXPECT_EQ(parsed.utc_offset_seconds, 0);
  // The text keeps microseconds; the clock may be finer.
  EXPECT_GE(to_time_point(parsed), std::chrono::floor<std::chrono::microseconds>(before));
  // Flooring `before` and ceiling `after` to whole microseconds keeps a truncated timestamp inside
  // the bounds.
  EXPECT_LE(to_time_point(parsed), std::chrono::ceil<std::chrono::microseconds>(after));
}

struct InstantCase {
  long long microseconds;
  std::string_view text;
};

// Microseconds since the Unix epoch, paired with their text. The cases cover zero, a single
// microsecond, a fraction with trailing zeros, the leap days of 2000 and 2024, and the last
// microsecond of year 9999.
constexpr InstantCase kInstants[] = {
    {0, "1970-01-01T00:00:00+00:00"},
    {1, "1970-01-01T00:00:00.000001+00:00"},
    {1700000000100000, "2023-11-14T22:13:20.100000+00:00"},
    {1700000000123456, "2023-11-14T22:13:20.123456+00:00"},
    {951782400000000, "2000-02-29T00:00:00+00:00"},
    {1709164800000000, "2024-02-29T00:00:00+00:00"},
    {253402300799999999, "9999-12-31T23:59:59.999999+00:00"},
};

// 100000 microseconds must be written as ".100000", not ".1", while a zero fraction is left out
// altogether.
TEST(IsoFromUnixMicroseconds, LeavesOutAZeroFractionAndKeepsSixDigitsOtherwise) {
  for (const auto& c : kInstants) {
    EXPECT_EQ(iso_from_unix_microseconds(c.microseconds), c.text) << c.microseconds;
  }
}

TEST(ParseIso, ReadsBackWhatTheWriterWrote) {
  for (const auto& c : kInstants) {
    const DateTime parsed = parse_iso(c.text);
    EXPECT_EQ(parsed.utc_offset_seconds, 0) << c.text;
    EXPECT_EQ(to_time_point(parsed).time_since_epoch(),
              std::chrono::microseconds{c.microseconds})
        << c.text;
  }
}

struct ParseCase {
  std::string_view text;
  DateTime expected;
};

// The offset is kept in seconds, for example +05:30 gives 19800 and -08:00 gives -28800, and "Z"
// gives 0. A missing offset stays nullopt rather than becoming 0. A space separator and a date
// alone are accepted, with the missing fields set to 0.
const ParseCase kParsed[] = {
    {"2026-12-12T14:06:32.123456+00:00", {2026, 12, 12, 14, 6, 32, 123456, 0}},
    {"2026-12-12T14:06:32+05:30", {2026, 12, 12, 14, 6, 32, 0, 19800}},
    {"2026-12-12T14:06:32-08:00", {2026, 12, 12, 14, 6, 32, 0, -28800}},
    {"2026-12-12T14:06:32Z", {2026, 12, 12, 14, 6, 32, 0, 0}},
    {"2026-12-12T14:06:32", {2026, 12, 12, 14, 6, 32, 0, std::nullopt}},
    {"2026-12-12 14:06", {2026, 12, 12, 14, 6, 0, 0, std::nullopt}},
    {"2026-12-12", {2026, 12, 12, 0, 0, 0, 0, std::nullopt}},
};

TEST(ParseIso, KeepsTheOffsetOrItsAbsence) {
  for (const auto& c : kParsed) {
    EXPECT_EQ(parse_iso(c.text), c.expected) << c.text;
  }
}

// Each text must be refused: no date at all, another date order, month 13, 30 February, hour 25,
// minute 60, and text after a valid timestamp.
constexpr std::string_view kNotDateTimes[] = {
    "",
    "yesterday",
    "12/12/2026",
    "2026-13-01T00:00:00",
    "2026-02-30T00:00:00",
    "2026-12-12T25:00:00",
    "2026-12-12T14:60:00",
    "2026-12-12T14:06:32+00:00 and more",
};

TEST(ParseIso, RefusesTextThatIsNotADateTime) {
  for (std::string_view text : kNotDateTimes) {
    // The throw must be cofferly::FormatError whose message mentions "ISO 8601".
    EXPECT_THAT([&] { parse_iso(text); },
                ThrowsMessage<cofferly::FormatError>(HasSubstr("ISO 8601")))
        << '"' << text << '"';
  }
}

}  // namespace
}  // namespace cofferly::utilities
