// The compact copy of JSON text made while it arrives: for every text and
// every way of cutting it into pieces, either the compact text that the
// JSON writer gives, or a text the JSON reader reads exactly like the
// original.

#include <gtest/gtest.h>

#include "json_text.hpp"
#include "compact_json_copy.hpp"

namespace cofferly_serving::main {
namespace {

using cofferly::Json;
namespace json_text = cofferly::json_text;

struct Copy {
  bool compact;
  std::string text;
};

Copy copy_in_pieces(std::string_view text, std::size_t piece_size) {
  std::string copied;
  CompactJsonCopy copy([&](std::string_view piece) { copied.append(piece); });
  for (std::size_t at = 0; at < text.size(); at += piece_size) copy.feed(text.substr(at, piece_size));
  const bool compact = copy.finish();
  return {compact, copied};
}

// The reader's verdict on a text: its value, or that it fails.
std::optional<Json> read(const std::string& text) {
  try {
    return json_text::parse(text);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

TEST(CompactJsonCopy, GivesTheWritersCompactTextOrATextReadAlike) {
  const std::vector<std::pair<std::string, bool>> texts = {
      {"{\n  \"version\": 1,\n  \"cipher\": \"AES-GCM\",\n  \"nonce\": \"AAAA\",\n  \"tag\": \"BBBB\",\n"
       "  \"ciphertext\": \"" + std::string(5000, 'Q') + "==\"\n}", true},
      {R"({"version": 1, "cipher": "AES-GCM", "ciphertext": ""})", true},
      {" [ 1 , -2 , true , false , null , { } , [ ] , { \"a\" : [ \"b\" ] } ] \r\n", true},
      {"123456789012345678", true},
      {R"({"a": "x\"y"})", false},
      {R"({"a": "\u0041"})", false},
      {R"({"a": 1.5, "b": 2})", false},
      {R"({"a": 1e3})", false},
      {R"({"a": 1, "a": 2})", false},
      {R"({"a": -0})", false},
      {R"({"a": 012})", false},
      {"1234567890123456789012", false},
      {"{\"a\": \"caf\xc3\xa9\"}", false},
      {"this is no package", false},
      {R"({"a": 1)", false},
      {R"({"a": 1} x)", false},
      {R"({"a": tru})", false},
      {"", false},
  };
  for (const auto& [text, compact] : texts) {
    for (const std::size_t piece_size : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(text.substr(0, 60) + " in pieces of " + std::to_string(piece_size));
      const Copy copy = copy_in_pieces(text, piece_size);
      EXPECT_EQ(copy.compact, compact);
      if (copy.compact) {
        EXPECT_EQ(copy.text, json_text::compact(json_text::parse(text)));
      } else {
        EXPECT_EQ(read(copy.text), read(text)) << copy.text;
      }
    }
  }
}

TEST(CompactJsonCopy, ATextThatIsNoJsonFromItsFirstByteIsCopiedAsItStands) {
  const std::string text = "not JSON\n{\"a\": 1}";
  EXPECT_EQ(copy_in_pieces(text, 5).text, text);
}

}  // namespace
}  // namespace cofferly_serving::main
