#pragma once
// The rules of JSON text that both JSON readers follow: the reader of whole
// texts (json_text::parse) and the reader of package files in pieces
// (json_stream). Each rule and each failure's wording lives here once.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cofferly/errors.hpp"

namespace cofferly::json_rules {

inline constexpr int kMaxDepth = 512;

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The failures of the grammar, as the readers word them.
inline constexpr const char* kUnexpectedEnd = "unexpected end of text, expected a value";
inline constexpr const char* kUnexpectedCharacter = "unexpected character, expected a value";
inline constexpr const char* kExpectedName = "expected a member name in double quotes";
inline constexpr const char* kExpectedColon = "expected ':' after a member name";
inline constexpr const char* kExpectedObjectNext = "expected ',' or '}' in an object";
inline constexpr const char* kExpectedArrayNext = "expected ',' or ']' in an array";
inline constexpr const char* kExpectedDigit = "expected a digit";
inline constexpr const char* kExpectedFractionDigit = "expected a digit after '.'";
inline constexpr const char* kExpectedExponentDigit = "expected a digit in the exponent";
inline constexpr const char* kTrailingText = "unexpected text after the JSON value";
std::string too_deep();

// "invalid JSON: <what> at line <line> column <column>"; columns count bytes.
FormatError syntax_error(std::string_view what, std::uint64_t line, std::uint64_t column);

// String content. Both functions look at `text` from an offset on;
// `complete` says that `text` runs to the end of the input. When it does
// not, they stop where the rest of the input could change the answer
// (`cut`), and the caller comes back with more.

// Where a run of plain content (bytes that stand for themselves: no quote,
// backslash or control character, and valid UTF-8) ends, and why.
enum class Stop { quote, backslash, control, invalid_utf8, unterminated, cut };
struct Run {
  std::size_t end;
  Stop stop;
};
Run plain_run(std::string_view text, std::size_t from, bool complete);

// The failure that a run's stop means, or nullptr for quote, backslash and cut.
const char* stop_failure(Stop stop);

// The escape whose backslash is at text[at]: when decoded, its character is
// appended to `out` as UTF-8 and `end` is the offset after it; a fault gives
// its offset in `end` and its wording in `failure`.
struct Escape {
  enum class Kind { decoded, fault, cut } kind;
  std::size_t end;
  const char* failure = nullptr;
};
Escape decode_escape(std::string_view text, std::size_t at, bool complete, std::string& out);

}  // namespace cofferly::json_rules
