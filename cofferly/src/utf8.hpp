#pragma once
// UTF-8 checks and decoding for the few places that look at characters, and
// the one rule for white space at the ends of text. Standing on the standard
// library alone, it is also compiled into the example client.

#include <cstddef>
#include <string_view>
#include <vector>

namespace cofferly::utf8 {

struct CodePoint {
  char32_t value;
  std::size_t offset;  // of its first byte in the text
  std::size_t length;  // in bytes
};

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view text);

// The code points of valid UTF-8 text; an invalid byte stands for itself.
std::vector<CodePoint> decode(std::string_view text);

// Length of the valid sequence starting at text[i], or 0 when there is none.
std::size_t sequence_length(std::string_view text, std::size_t i);

// The characters of the text: each valid sequence is one, and so is each
// byte that is not part of one.
std::size_t character_count(std::string_view text);

// White space in Unicode terms: general category Zs, or bidirectional class
// WS, B or S (the ASCII white space, the file/group/record/unit separators,
// next line, no-break space, the line and paragraph separators, and the
// other space separators).
bool is_white_space(char32_t c);

// The text without white space at either end; bytes that are not valid
// UTF-8 are not white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace cofferly::utf8
