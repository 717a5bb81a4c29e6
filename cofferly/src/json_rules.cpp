/*
 * Holds the JSON string rules that both readers share. plain_run walks string content up to the
 * next byte that needs attention and checks UTF-8 on the way. decode_escape turns one backslash
 * escape into UTF-8 through a short-lived EscapeReader. Both take a `complete` flag: when it is
 * false, they return a cut wherever bytes past the end of `text` could change the result, so the
 * caller retries from the same offset with more input.
 */
#include "json_rules.hpp"

#include <optional>

#include "cofferly/errors.hpp"
#include "string_scan.hpp"
#include "utf8.hpp"

namespace cofferly::json_rules {

namespace {

// Stands in for a byte when the piece ends before the input does; real bytes are never negative,
// so it cannot clash with one.
constexpr int kCut = -1;

// Picks one to four bytes by the size of the code point; U+00E9 gives 0xC3 0xA9, from 0xC0 | 0xE9
// >> 6 and 0x80 | (0xE9 & 0x3F).
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | code >> 12);
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | code >> 18);
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// Value of one hex digit in either case, or -1 for any other byte, including the 0 that peek gives
// past the end of complete input.
int hex_digit(int c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// Reads one escape step by step, the way a reader of the whole text would:
// past the end of the input it sees '\0'; past the end of a piece, a cut.
class EscapeReader {
 public:
  // Reading starts just after the backslash; the cut result points at the backslash, so a cut
  // anywhere inside hands the whole escape back to the caller.
  EscapeReader(std::string_view text, std::size_t backslash, bool complete)
      : text_(text), position_(backslash + 1), complete_(complete), cut_{Escape::Kind::cut, backslash} {}

  Escape read(std::string& out) {
    int c = peek(position_);
    if (c == kCut) return cut_;
    ++position_;
    switch (c) {
      case '"': return decoded(out, '"');
      case '\\': return decoded(out, '\\');
      case '/': return decoded(out, '/');
      case 'b': return decoded(out, '\b');
      case 'f': return decoded(out, '\f');
      case 'n': return decoded(out, '\n');
      case 'r': return decoded(out, '\r');
      case 't': return decoded(out, '\t');
      case 'u': break;
      // A byte that starts no escape fails at its own offset; past the end of complete input, that
      // byte is the 0 from peek.
      default: return fault(position_ - 1, "invalid escape in a string");
    }
    char32_t code = 0;
    if (auto stopped = read_hex4(code)) return *stopped;
    if (code >= 0xdc00 && code <= 0xdfff) return fault(position_, kUnpaired);
    if (code >= 0xd800 && code <= 0xdbff) {
      int backslash = peek(position_);
      if (backslash == kCut) return cut_;
      if (backslash != '\\') return fault(position_, kUnpaired);
      int u = peek(position_ + 1);
      if (u == kCut) return cut_;
      if (u != 'u') return fault(position_, kUnpaired);
      position_ += 2;
      char32_t low = 0;
      if (auto stopped = read_hex4(low)) return *stopped;
      if (low < 0xdc00 || low > 0xdfff) return fault(position_, kUnpaired);
      code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
    }
    append_utf8(out, code);
    return {Escape::Kind::decoded, position_};
  }

 private:
  static constexpr const char* kUnpaired = "unpaired surrogate in a string";

  int peek(std::size_t offset) const {
    if (offset < text_.size()) return static_cast<unsigned char>(text_[offset]);
    return complete_ ? 0 : kCut;
  }

  Escape decoded(std::string& out, char c) const {
    out += c;
    return {Escape::Kind::decoded, position_};
  }

  static Escape fault(std::size_t offset, const char* what) { return {Escape::Kind::fault, offset, what}; }

  // Shifts four digits into `code`, which must start at 0; returns nothing on success, otherwise
  // the cut or the fault at the offending byte.
  std::optional<Escape> read_hex4(char32_t& code) {
    for (int i = 0; i < 4; ++i) {
      int c = peek(position_);
      if (c == kCut) return cut_;
      int digit = hex_digit(c);
      if (digit < 0) return fault(position_, "expected four hex digits after \\u");
      code = code << 4 | static_cast<char32_t>(digit);
      ++position_;
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t position_;
  bool complete_;
  Escape cut_;
};

}  // namespace

std::string too_deep() { return "nesting deeper than " + std::to_string(kMaxDepth) + " levels"; }

FormatError syntax_error(std::string_view what, std::uint64_t line, std::uint64_t column) {
  return FormatError("invalid JSON: " + std::string(what) + " at line " + std::to_string(line) + " column " +
                     std::to_string(column));
}

// Lets the scanner skip ahead, then classifies the byte it stopped on; a byte of 0x80 or more is
// checked as one UTF-8 sequence and stepped over as a whole.
Run plain_run(std::string_view text, std::size_t from, bool complete) {
  std::size_t offset = from;
  for (;;) {
    offset += detail::find_special_json_byte(text.data() + offset, text.size() - offset);
    if (offset >= text.size()) return {offset, complete ? Stop::unterminated : Stop::cut};
    auto byte = static_cast<unsigned char>(text[offset]);
    if (byte == '"') return {offset, Stop::quote};
    if (byte == '\\') return {offset, Stop::backslash};
    if (byte < 0x20) return {offset, Stop::control};
    // A sequence near the end of a piece may go on in the next one.
    if (!complete && text.size() - offset < 4) return {offset, Stop::cut};
    // The four-byte margin above is the longest UTF-8 sequence, so it cuts even before a shorter
    // sequence that would fit.
    std::size_t length = utf8::sequence_length(text, offset);
    if (length == 0) return {offset, Stop::invalid_utf8};
    offset += length;
  }
}

const char* stop_failure(Stop stop) {
  switch (stop) {
    case Stop::control: return "control character in a string";
    case Stop::invalid_utf8: return "invalid UTF-8 in a string";
    case Stop::unterminated: return "unterminated string";
    default: return nullptr;
  }
}

// Each call uses a fresh reader, so no state carries over from one escape to the next.
Escape decode_escape(std::string_view text, std::size_t at, bool complete, std::string& out) {
  return EscapeReader(text, at, complete).read(out);
}

}  // namespace cofferly::json_rules
