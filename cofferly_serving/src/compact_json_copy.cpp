/*
 * Copies JSON text chunk by chunk into compact form, with one space after each colon and comma,
 * while checking that it is of the narrow kind the header describes. feed copies plain runs inside
 * strings and names in bulk and hands every other character to take, which dispatches on expect_
 * to begin_value, close, end_string or end_scalar. A name, number or word is held in token_text_
 * until it ends, and containers_ stacks the open objects and arrays with the names each object has
 * seen. put gathers output in out_ for the sink, and finish must be called once the text ends to
 * flush it and report whether the copy held.
 */
#include "compact_json_copy.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "string_scan.hpp"

namespace cofferly_serving::main {
namespace {

// Buffered output goes to the sink once it reaches 1 MiB (1 << 20 bytes).
constexpr std::size_t kFlushSize = std::size_t{1} << 20;
// Runs this long skip the buffer.
constexpr std::size_t kDirectRunSize = std::size_t{64} << 10;
// A name longer than this makes the copy give up.
constexpr std::size_t kMaxNameSize = 256;
// begin_value refuses a container opened past this depth.
constexpr std::size_t kMaxDepth = 64;
// end_string refuses an object's member past this count.
constexpr std::size_t kMaxMembers = 64;
// Integers of up to 18 digits read and write back unchanged.
constexpr std::size_t kMaxDigits = 18;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the run of plain string characters at the start of `text`:
// printable ASCII but the quote and the backslash. The core's scan finds
// everything else but DEL, which is looked for apart.
std::size_t plain_run(std::string_view text) {
  const std::size_t special = cofferly::detail::find_special_json_byte(text.data(), text.size());
  // DEL is looked for only before the first special byte, so the run ends at whichever comes
  // first: in `ab\x7fc"` the special quote is at 4 and DEL at 2, so the run is 2.
  const void* del = std::memchr(text.data(), 0x7f, special);
  return del == nullptr ? special : static_cast<std::size_t>(static_cast<const char*>(del) - text.data());
}

bool is_integer(std::string_view text) {
  // One leading minus is cut off; in "--1" the rest "-1" then fails the digit check.
  std::string_view digits = text.substr(text.starts_with('-') ? 1 : 0);
  if (digits.empty() || digits.size() > kMaxDigits) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // Leading zeros are refused, so "007" fails while "0" and "-12" pass.
  if (digits.size() > 1 && digits[0] == '0') return false;
  return text != "-0";
}

}  // namespace

CompactJsonCopy::CompactJsonCopy(Sink sink) : sink_(std::move(sink)) {}

// A name or string is copied as it is read; a number or word still held
// goes out as it stood.
void CompactJsonCopy::give_up(std::string_view rest) {
  // From here on feed sends all text straight through put.
  given_up_ = true;
  // A name or string is already written as it was read; only a held number or word is still
  // unwritten.
  if (token_ == Token::number || token_ == Token::word) put(token_text_);
  put(rest);
}

void CompactJsonCopy::put(std::string_view text) {
  // A long run goes to the sink as it stands, not through the buffer.
  if (text.size() >= kDirectRunSize) {
    // Buffered bytes go out first so the sink receives the text in order.
    if (!out_.empty()) sink_(out_);
    out_.clear();
    sink_(text);
    return;
  }
  out_.append(text);
  if (out_.size() >= kFlushSize) {
    sink_(out_);
    out_.clear();
  }
}

void CompactJsonCopy::feed(std::string_view text) {
  if (given_up_) return put(text);
  while (!text.empty()) {
    if (token_ == Token::string || token_ == Token::name) {
      const std::size_t run = plain_run(text);
      // The limit is checked before the run is kept or written, so give_up writes that run as part
      // of the rest.
      if (token_ == Token::name && token_text_.size() + run > kMaxNameSize) return give_up(text);
      if (token_ == Token::name) token_text_.append(text.substr(0, run));
      put(text.substr(0, run));
      text.remove_prefix(run);
      // A string may span chunks; token_ stays set and the next feed call resumes the run.
      if (text.empty()) break;
      // The byte after the run is a backslash, a control byte, DEL or a non-ASCII byte; the text
      // from that byte on goes out as it stands.
      if (text.front() != '"') return give_up(text);
      text.remove_prefix(1);
      // end_string has already written the closing quote, so the rest starts after it.
      if (!end_string()) return give_up(text);
      continue;
    }
    // The refused character has not been removed, so give_up writes it too.
    if (!take(text.front())) return give_up(text);
    text.remove_prefix(1);
  }
}

bool CompactJsonCopy::finish() {
  // A top-level number or word such as "42" ends only here, since no later character closed it;
  // end_scalar also writes it.
  const bool whole = !given_up_ && (token_ == Token::none || ((token_ == Token::number || token_ == Token::word) &&
                                                              end_scalar())) &&
                     expect_ == Expect::nothing;
  // give_up({}) writes a number or word still held, so the sink has the whole text.
  if (!whole && !given_up_) give_up({});
  sink_(out_);
  out_.clear();
  return whole;
}

// One character outside strings.
bool CompactJsonCopy::take(char c) {
  if (token_ == Token::number || token_ == Token::word) {
    // A number takes digits and minus signs in any order; is_integer judges the result once it
    // ends.
    const bool continues = token_ == Token::number ? (c >= '0' && c <= '9') || c == '-' : (c >= 'a' && c <= 'z');
    if (continues) {
      // The check comes before the append, so token_text_ grows to at most 19 characters, enough
      // for a minus and 18 digits.
      if (token_text_.size() > kMaxDigits) return false;
      token_text_ += c;
      return true;
    }
    // The character that ended the number or word is then handled below like any other.
    if (!end_scalar()) return false;
  }
  // White space between tokens is dropped; put writes its own spaces.
  if (is_space(c)) return true;
  switch (expect_) {
    case Expect::value:
      return begin_value(c);
    case Expect::first_value_or_close:
      return c == ']' ? close(c) : begin_value(c);
    case Expect::first_name_or_close:
      if (c == '}') return close(c);
      [[fallthrough]];
    case Expect::name:
      if (c != '"') return false;
      put("\"");
      token_ = Token::name;
      token_text_.clear();
      return true;
    case Expect::colon:
      if (c != ':') return false;
      put(": ");
      expect_ = Expect::value;
      return true;
    case Expect::comma_or_close:
      if (c == ',') {
        put(", ");
        // After a comma an object expects a name, an array a value.
        expect_ = containers_.back().is_object ? Expect::name : Expect::value;
        return true;
      }
      return close(c);
    case Expect::nothing:
      return false;
  }
  return false;
}

bool CompactJsonCopy::begin_value(char c) {
  if (c == '{' || c == '[') {
    if (containers_.size() >= kMaxDepth) return false;
    put(std::string_view(&c, 1));
    containers_.push_back({c == '{', {}});
    expect_ = c == '{' ? Expect::first_name_or_close : Expect::first_value_or_close;
    return true;
  }
  if (c == '"') {
    put("\"");
    token_ = Token::string;
    return true;
  }
  // Stored first; a character that starts neither a number nor a word is refused below anyway.
  token_text_.assign(1, c);
  if (c == '-' || (c >= '0' && c <= '9')) {
    token_ = Token::number;
    return true;
  }
  if (c >= 'a' && c <= 'z') {
    token_ = Token::word;
    return true;
  }
  return false;
}

bool CompactJsonCopy::end_scalar() {
  const bool valid = token_ == Token::number
                         ? is_integer(token_text_)
                         : (token_text_ == "true" || token_text_ == "false" || token_text_ == "null");
  // token_text_ is still unwritten, so give_up writes it.
  if (!valid) return false;
  put(token_text_);
  token_ = Token::none;
  value_done();
  return true;
}

// The closing quote is out either way; a name seen before is refused.
bool CompactJsonCopy::end_string() {
  put("\"");
  if (token_ == Token::name) {
    std::vector<std::string>& names = containers_.back().names;
    // The name must be new in its object; the search is linear and capped by kMaxMembers.
    if (names.size() >= kMaxMembers || std::find(names.begin(), names.end(), token_text_) != names.end()) return false;
    names.push_back(token_text_);
    token_ = Token::none;
    expect_ = Expect::colon;
    return true;
  }
  token_ = Token::none;
  value_done();
  return true;
}

// Once the top-level value ends, only white space may follow.
void CompactJsonCopy::value_done() { expect_ = containers_.empty() ? Expect::nothing : Expect::comma_or_close; }

bool CompactJsonCopy::close(char c) {
  // A bracket that does not match the open container is refused, as in "[1}".
  if (containers_.empty() || c != (containers_.back().is_object ? '}' : ']')) return false;
  put(std::string_view(&c, 1));
  containers_.pop_back();
  value_done();
  return true;
}

}  // namespace cofferly_serving::main
