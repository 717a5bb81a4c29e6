// Counting characters of text that may not be valid UTF-8.

#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Utf8, CountsEachValidSequenceAndEachOtherByteAsOneCharacter) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {"abc", 3},
      {"caf\xc3\xa9", 4},                  // é: two bytes
      {"\xe7\x8e\xaf\xf0\x9f\x94\x91", 2},  // a CJK character and an emoji
      {"\x82", 1},                          // a continuation byte alone
      {"a\xe2\x82", 3},                     // a sequence cut short: two bytes
      {"\xe2\x82" "a", 3},
      {"\xc0\xaf", 2},                      // an overlong form
      {"\xed\xa0\x80", 3},                  // a surrogate
      {"\xff\xfe", 2},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(cofferly::utf8::character_count(text), expected) << ::testing::PrintToString(text);
  }
}

}  // namespace
