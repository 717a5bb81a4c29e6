#include "json_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "test_support.hpp"

namespace cofferly::json_text {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// The sample was written by another JSON implementation, in both layouts.
TEST(JsonText, WritesTheSampleExactlyAsAnIndependentWriterDid) {
  const std::string compact_text = coretest::fixture_text("json_sample_compact.json");
  const std::string indented_text = coretest::fixture_text("json_sample_indented.json");

  const Json value = parse(compact_text);
  // parse must agree with the Json type's own parser on the same text.
  EXPECT_EQ(value, Json::parse(compact_text));
  EXPECT_EQ(compact(value), compact_text);
  EXPECT_EQ(indented(value), indented_text);
  // The indented layout must parse back to the same value.
  EXPECT_EQ(parse(indented_text), value);
}

struct WriteCase {
  std::string_view name;
  Json value;
  std::string_view compact;
  std::string_view indented;
};

// Compact output still puts a space after each colon and comma. Indented output uses two spaces
// per level and keeps an empty container on one line.
const WriteCase kWrites[] = {
    {"empty object", Json::object(), "{}", "{}"},
    {"empty array", Json::array(), "[]", "[]"},
    {"a scalar", 5, "5", "5"},
    {"members in insertion order", Json{{"b", 1}, {"a", "x"}},
     R"({"b": 1, "a": "x"})", "{\n  \"b\": 1,\n  \"a\": \"x\"\n}"},
    {"nesting and empty containers", Json{{"o", Json::object()}, {"a", Json{1, Json::array()}}},
     R"({"o": {}, "a": [1, []]})",
     "{\n  \"o\": {},\n  \"a\": [\n    1,\n    []\n  ]\n}"},
    {"literals and integers",
     Json{true, false, nullptr, 0, -7, std::numeric_limits<std::int64_t>::min(),
          std::numeric_limits<std::uint64_t>::max()},
     "[true, false, null, 0, -7, -9223372036854775808, 18446744073709551615]",
     "[\n  true,\n  false,\n  null,\n  0,\n  -7,\n  -9223372036854775808,\n"
     "  18446744073709551615\n]"},
    {"a non-ASCII member name", Json{{"\xc3\xa9", 1}}, R"({"\u00e9": 1})",
     "{\n  \"\\u00e9\": 1\n}"},
};

TEST(JsonText, WritesCompactAndIndentedLayouts) {
  for (const auto& c : kWrites) {
    EXPECT_EQ(compact(c.value), c.compact) << c.name;
    EXPECT_EQ(indented(c.value), c.indented) << c.name;
  }
}

struct EscapeCase {
  std::string_view name;
  std::string text;  // UTF-8
  std::string_view json;
};

const EscapeCase kEscapes[] = {
    {"plain ASCII", "model.bin", R"("model.bin")"},
    {"quote and backslash", "\"\\", R"("\"\\")"},
    {"slash stays", "a/b", R"("a/b")"},
    {"short control escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
    {"other control characters", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
    {"two-byte UTF-8", "caf\xc3\xa9 \xc2\x80", R"("caf\u00e9 \u0080")"},
    {"three-byte UTF-8", "\xe2\x82\xac\xef\xbf\xbf", R"("\u20ac\uffff")"},
    {"beyond the BMP as a surrogate pair", "\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
    {"the last code point", "\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},
};

TEST(JsonText, EscapesControlCharactersAndEverythingOutsideAscii) {
  for (const auto& c : kEscapes) {
    EXPECT_EQ(compact(Json(c.text)), c.json) << c.name;
    EXPECT_EQ(indented(Json(c.text)), c.json) << c.name;
    // Each escaped form must also parse back to the original UTF-8.
    EXPECT_EQ(parse(std::string(c.json)), Json(c.text)) << c.name;
  }
}

struct ReadCase {
  std::string_view name;
  std::string_view text;
  Json expected;
};

// The reader also accepts forms the writer never produces: upper-case escape digits, raw UTF-8 and
// an escaped slash. 2e3 is read as the float 2000.0.
const ReadCase kReads[] = {
    {"surrounding white space", " \r\n\t{\"a\": 1}\n ", Json{{"a", 1}}},
    {"upper-case escape digits", R"("\u00E9\uD83D\uDE00")", "\xc3\xa9\xf0\x9f\x98\x80"},
    {"raw UTF-8 passes through", "\"caf\xc3\xa9\"", "caf\xc3\xa9"},
    {"every short escape", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
    {"numbers", "[0, -1, 1.5, 2e3, -9223372036854775808, 18446744073709551615]",
     Json{0, -1, 1.5, 2000.0, std::numeric_limits<std::int64_t>::min(),
          std::numeric_limits<std::uint64_t>::max()}},
    {"no white space at all", R"({"a":[1,{"b":null}],"c":true})",
     Json{{"a", Json{1, Json{{"b", nullptr}}}}, {"c", true}}},
};

TEST(JsonParse, ReadsStandardJson) {
  for (const auto& c : kReads) {
    EXPECT_EQ(parse(std::string(c.text)), c.expected) << c.name;
  }
}

TEST(JsonParse, KeepsMemberOrderAndIntegerType) {
  // Members come back in source order, not sorted. A value written as 2.0 stays a float, while 1
  // and 3 stay integers.
  const Json value = parse(R"({"version": 1, "cipher": "AES-GCM", "b": 2.0, "a": 3})");
  std::vector<std::string> names;
  for (const auto& [name, member] : value.items()) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("version", "cipher", "b", "a"));
  EXPECT_TRUE(value["version"].is_number_integer());
  EXPECT_TRUE(value["b"].is_number_float());
}

struct MalformedCase {
  std::string_view name;
  std::string_view text;
};

// Each case must fail with "invalid JSON"; this covers empty input, trailing data, leading zeros,
// bad escapes and bad UTF-8 inside strings.
constexpr MalformedCase kMalformed[] = {
    {"empty text", ""},
    {"white space alone", " \n "},
    {"unterminated object", R"({"a": 1)"},
    {"missing value", R"({"a": })"},
    {"missing colon", R"({"a" 1})"},
    {"trailing comma", "[1, 2,]"},
    {"two values", "{} {}"},
    {"a bare word", "nonsense"},
    {"single quotes", "{'a': 1}"},
    {"a leading zero", "01"},
    {"unterminated string", R"("abc)"},
    {"unknown escape", R"("\x41")"},
    {"short unicode escape", R"("\u00e")"},
    {"raw line break in a string", "\"a\nb\""},
    {"invalid UTF-8 in a string", "\"\xff\""},
    {"truncated UTF-8 in a string", "\"\xc3\""},
};

TEST(JsonParse, RefusesMalformedText) {
  for (const auto& c : kMalformed) {
    EXPECT_THAT([&] { parse(std::string(c.text)); },
                ThrowsMessage<cofferly::FormatError>(HasSubstr("invalid JSON")))
        << c.name;
  }
}

TEST(JsonParse, ErrorNamesTheLineAndColumn) {
  // Line and column count from 1: the third line is two spaces, "b", a colon and a space, so the ?
  // sits in column 8.
  const std::string text = "{\n  \"a\": 1,\n  \"b\": ?\n}";
  EXPECT_THAT([&] { parse(text); },
              ThrowsMessage<cofferly::FormatError>(HasSubstr("line 3 column 8")));
}

TEST(JsonParse, HandlesStringsOfManyMegabytes) {
  // 24 << 20 is 25,165,824 bytes of 'A'.
  const std::string big(24 << 20, 'A');
  const std::string text = R"({"version": 1, "ciphertext": ")" + big + R"(", "tail": "\n\u00e9"})";
  const Json value = parse(text);
  ASSERT_TRUE(value["ciphertext"].is_string());
  EXPECT_EQ(value["ciphertext"].get_ref<const std::string&>().size(), big.size());
  EXPECT_EQ(value["ciphertext"], big);
  EXPECT_EQ(value["tail"], "\n\xc3\xa9");
  // The compact writer must reproduce the input exactly, including writing the newline and the
  // accented letter back as escapes.
  EXPECT_EQ(compact(value), text);
}

// Long strings take a faster road through the reader than short ones; they
// must keep their value wherever they stand and whatever follows them.
TEST(JsonParse, LongStringsSurviveTheMembersAndItemsAfterThem) {
  // A 5,000-character string and a 70,000-character string are placed first, in the middle, nested
  // in objects and inside arrays.
  const std::string long_a(5000, 'a');
  const std::string long_b(70000, 'b');
  const Json documents[] = {
      Json{{"ciphertext", long_b}, {"tag", "t"}, {"nonce", "n"}, {"cipher", "AES-GCM"},
           {"version", 1}},
      Json{{"first", long_a}, {"second", long_b}, {"third", long_a}},
      Json{{"outer", Json{{"inner", long_b}, {"x", 1}, {"y", 2}}},
           {"after", Json{long_a, 1, 2, 3, 4, 5}}},
      Json{long_a, long_b, Json{{"k", long_a}, {"l", 1}, {"m", 2}}},
  };
  for (const Json& expected : documents) {
    // The text comes from the Json type's own dump(). Only the first 60 characters are printed on
    // failure, to keep the message short.
    EXPECT_TRUE(parse(expected.dump()) == expected) << expected.dump().substr(0, 60);
  }
}

TEST(JsonParse, DeepNestingFailsOrParsesButNeverCrashes) {
  // 200,000 levels of nesting. Either result is accepted, but an error must be the parser's own
  // "invalid JSON" error and not a crash.
  const std::size_t depth = 200000;
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  try {
    const Json value = parse(text);
    EXPECT_TRUE(value.is_array());
  } catch (const std::exception& error) {
    EXPECT_THAT(error.what(), HasSubstr("invalid JSON"));
  }
}

}  // namespace
}  // namespace cofferly::json_text
