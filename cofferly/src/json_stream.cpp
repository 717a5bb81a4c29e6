/*
 * Parses JSON as a state machine driven piece by piece: read() dispatches on mode_ to the handler
 * for structure, strings, numbers or literals. Each handler advances the shared index and returns
 * false when it needs the next piece or when the document has ended. All state between pieces
 * lives in the Reader's fields. Only the root value and the direct members of a top-level object
 * reach the listener; everything deeper is checked and dropped.
 */
#include "json_stream.hpp"

#include <algorithm>

#include "json_rules.hpp"

namespace cofferly::json_stream {

namespace {

// Plain string content is checked and handed on in windows of this size,
// so that the listener works on bytes still in the cache.
constexpr std::size_t kWindow = 64 * 1024;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

std::size_t Reader::read(std::string_view text, bool last) {
  std::size_t i = 0;
  for (;;) {
    bool going_on = false;
    switch (mode_) {
      case Mode::string: going_on = read_string(text, i, last); break;
      case Mode::number: going_on = read_number(text, i, last); break;
      case Mode::literal: going_on = read_literal(text, i, last); break;
      default: going_on = read_structure(text, i, last); break;
    }
    if (!going_on) break;
  }
  // base_ grows only by the bytes taken, so the caller must pass the untaken tail again at the
  // front of the next piece for error offsets to stay right.
  base_ += i;
  return i;
}

// Between tokens: white space, then one structural step. Returns false when
// the piece is used up (or the document is complete and the text ended).
bool Reader::read_structure(std::string_view text, std::size_t& i, bool last) {
  while (i < text.size() && json_rules::is_space(text[i])) {
    if (text[i] == '\n') {
      ++line_;
      line_start_ = base_ + i + 1;
    }
    ++i;
  }
  // White space up to the end of a piece is taken, but no token is judged until a byte or the real
  // end is seen.
  if (i == text.size() && !last) return false;
  const int c = i < text.size() ? static_cast<unsigned char>(text[i]) : kEnd;
  const std::uint64_t here = base_ + i;
  switch (mode_) {
    case Mode::value:
      // Checked as each value begins, so a value fails once more than kMaxDepth containers are
      // open around it.
      if (open_.size() > static_cast<std::size_t>(json_rules::kMaxDepth)) fail(here, json_rules::too_deep());
      if (c == '{' || c == '[') {
        begin_value(c == '{' ? Kind::object : Kind::array);
        open_.push_back(static_cast<char>(c));
        mode_ = c == '{' ? Mode::object_first : Mode::array_first;
        ++i;
      } else if (c == '"') {
        begin_value(Kind::string);
        begin_string(false);
        ++i;
      } else if (c == 't' || c == 'f' || c == 'n') {
        // The first letter is not taken: read_literal matches the word from its start and reports
        // any mismatch at literal_start_.
        begin_value(c == 'n' ? Kind::null : Kind::boolean);
        word_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
        matched_ = 0;
        literal_start_ = here;
        mode_ = Mode::literal;
      } else if (c == '-' || is_digit(c)) {
        // The sign or first digit is likewise left for read_number.
        begin_value(Kind::number_integer);
        number_step_ = NumberStep::sign;
        mode_ = Mode::number;
      } else {
        fail(here, c == kEnd ? json_rules::kUnexpectedEnd : json_rules::kUnexpectedCharacter);
      }
      return true;
    case Mode::object_first:
      if (c == '}') {
        open_.pop_back();
        value_done();
        ++i;
      } else {
        // Nothing is taken, so member_name sees the same byte and '{x' fails there as a missing
        // name.
        mode_ = Mode::member_name;
      }
      return true;
    case Mode::member_name:
      if (c != '"') fail(here, json_rules::kExpectedName);
      begin_string(true);
      ++i;
      return true;
    case Mode::colon:
      if (c != ':') fail(here, json_rules::kExpectedColon);
      mode_ = Mode::value;
      ++i;
      return true;
    case Mode::array_first:
      if (c == ']') {
        open_.pop_back();
        value_done();
        ++i;
      } else {
        mode_ = Mode::value;
      }
      return true;
    case Mode::after_value:
      if (open_.empty()) {
        if (c != kEnd) fail(here, json_rules::kTrailingText);
        return false;
      }
      if (c == ',') {
        // After a comma an object needs a name, so {"a":1,} fails in member_name.
        mode_ = open_.back() == '{' ? Mode::member_name : Mode::value;
      } else if (c == (open_.back() == '{' ? '}' : ']')) {
        // The mode stays after_value, since the closed container is itself a finished value for
        // its parent.
        open_.pop_back();
      } else {
        fail(here, open_.back() == '{' ? json_rules::kExpectedObjectNext : json_rules::kExpectedArrayNext);
      }
      ++i;
      return true;
    default:
      return false;
  }
}

// Runs before the container is pushed, so open_ still describes the parent; name_ holds the name
// read just before this value.
void Reader::begin_value(Kind kind) {
  if (open_.empty()) {
    listener_.root(kind);
  } else if (open_.size() == 1 && open_.back() == '{') {
    listener_.member(name_too_long_ ? std::nullopt : std::optional<std::string_view>(name_), kind);
  }
}

void Reader::begin_string(bool is_name) {
  mode_ = Mode::string;
  in_name_ = is_name;
  // Only string values that are direct members of a top-level object are streamed to the listener.
  reporting_ = !is_name && open_.size() == 1 && open_.back() == '{';
  if (is_name) {
    name_.clear();
    name_too_long_ = false;
  }
}

void Reader::string_content(std::string_view text) {
  if (text.empty()) return;
  if (reporting_) {
    listener_.content(text);
  } else if (in_name_ && open_.size() == 1 && !name_too_long_) {
    // Names are gathered only at the top level; the size check after appending marks one over
    // kNameLimit, and nothing more is gathered for it.
    name_.append(text);
    if (name_.size() > kNameLimit) name_too_long_ = true;
  }
}

void Reader::string_done() {
  if (in_name_) {
    mode_ = Mode::colon;
  } else {
    if (reporting_) listener_.content_end();
    value_done();
  }
}

// Inside a string: plain runs and escapes up to the closing quote.
bool Reader::read_string(std::string_view text, std::size_t& i, bool last) {
  for (;;) {
    // Scans at most kWindow bytes at a time, so a 150 KiB piece takes three windows. A window that
    // ends before the piece does is not complete, so plain_run may cut at its edge.
    std::size_t window_end = std::min(text.size(), i + kWindow);
    bool complete = last && window_end == text.size();
    json_rules::Run run = json_rules::plain_run(text.substr(0, window_end), i, complete);
    string_content(text.substr(i, run.end - i));
    i = run.end;
    switch (run.stop) {
      case json_rules::Stop::quote:
        ++i;
        string_done();
        return true;
      case json_rules::Stop::backslash: {
        // decode_escape appends to escaped_, and it gets the whole piece and `last`, not the
        // window; on a cut, nothing from the backslash on is taken.
        escaped_.clear();
        json_rules::Escape escape = json_rules::decode_escape(text, i, last, escaped_);
        if (escape.kind == json_rules::Escape::Kind::fault) fail(base_ + escape.end, escape.failure);
        if (escape.kind == json_rules::Escape::Kind::cut) return false;
        string_content(escaped_);
        i = escape.end;
        break;
      }
      case json_rules::Stop::cut:
        // Only the real end of the piece waits for more; a cut at a window edge is rescanned from
        // run.end in the next window.
        if (window_end == text.size()) return false;
        break;
      default:
        fail(base_ + run.end, json_rules::stop_failure(run.stop));
    }
  }
}

// A number, step by step as the whole-text reader takes it; its value is
// of no interest here.
bool Reader::read_number(std::string_view text, std::size_t& i, bool last) {
  for (;;) {
    // number_step_ keeps the place between pieces, and the digits seen so far are already taken.
    if (i == text.size() && !last) return false;
    const int c = i < text.size() ? static_cast<unsigned char>(text[i]) : kEnd;
    const std::uint64_t here = base_ + i;
    switch (number_step_) {
      case NumberStep::sign:
        if (c == '-') ++i;
        number_step_ = NumberStep::first_digit;
        break;
      case NumberStep::first_digit:
        if (!is_digit(c)) fail(here, json_rules::kExpectedDigit);
        // A leading 0 ends the integer part: in "01" the 1 is left over and fails as the next
        // token.
        number_step_ = c == '0' ? NumberStep::after_integer : NumberStep::integer_digits;
        ++i;
        break;
      case NumberStep::integer_digits:
        if (is_digit(c)) {
          ++i;
        } else {
          number_step_ = NumberStep::after_integer;
        }
        break;
      case NumberStep::after_integer:
        if (c == '.') {
          number_step_ = NumberStep::fraction_first;
          ++i;
        } else {
          number_step_ = NumberStep::after_fraction;
        }
        break;
      case NumberStep::fraction_first:
        if (!is_digit(c)) fail(here, json_rules::kExpectedFractionDigit);
        number_step_ = NumberStep::fraction_digits;
        ++i;
        break;
      case NumberStep::fraction_digits:
        if (is_digit(c)) {
          ++i;
        } else {
          number_step_ = NumberStep::after_fraction;
        }
        break;
      case NumberStep::after_fraction:
        // The byte that ends a number is not taken; the structure step reads it next.
        if (c != 'e' && c != 'E') {
          value_done();
          return true;
        }
        number_step_ = NumberStep::exponent_sign;
        ++i;
        break;
      case NumberStep::exponent_sign:
        if (c == '+' || c == '-') ++i;
        number_step_ = NumberStep::exponent_first;
        break;
      case NumberStep::exponent_first:
        if (!is_digit(c)) fail(here, json_rules::kExpectedExponentDigit);
        number_step_ = NumberStep::exponent_digits;
        ++i;
        break;
      case NumberStep::exponent_digits:
        if (!is_digit(c)) {
          value_done();
          return true;
        }
        ++i;
        break;
    }
  }
}

// true, false or null; a mismatch fails where the word began.
bool Reader::read_literal(std::string_view text, std::size_t& i, bool last) {
  // matched_ survives between pieces, so a word split across them resumes mid-word; "trueX"
  // matches here and then fails on X in the structure step.
  while (matched_ < word_.size()) {
    if (i == text.size()) {
      if (!last) return false;
      fail(literal_start_, json_rules::kUnexpectedCharacter);
    }
    if (text[i] != word_[matched_]) fail(literal_start_, json_rules::kUnexpectedCharacter);
    ++i;
    ++matched_;
  }
  value_done();
  return true;
}

// Columns count bytes from line_start_, which only newlines in white space between tokens move:
// offset 104 with line_start_ 100 gives column 5.
void Reader::fail(std::uint64_t offset, std::string_view what) const {
  throw json_rules::syntax_error(what, line_, offset - line_start_ + 1);
}

}  // namespace cofferly::json_stream
