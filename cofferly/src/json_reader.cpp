// The JSON reader. Strict JSON (RFC 8259) in UTF-8; a duplicate member name
// keeps its first place and takes the last value.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "json_text.hpp"
#include "json_rules.hpp"

namespace cofferly::json_text {

namespace {

using json_rules::kMaxDepth;
// Strings at least this long and free of escapes are not copied while
// parsing: the longest takes over the text's own buffer at the end, the
// others are copied out of it then.
constexpr std::size_t kDeferredStringSize = 4096;

class Reader {
 public:
  explicit Reader(std::string& text) : text_(text) {}

  Json read_document() {
    skip_space();
    Json value = read_value(0);
    skip_space();
    if (position_ != text_.size()) fail(json_rules::kTrailingText);
    settle_deferred_strings();
    return value;
  }

 private:
  struct DeferredString {
    std::string* target;
    std::size_t offset;
    std::size_t length;
  };

  [[noreturn]] void fail(const std::string& what) const { fail_at(position_, what); }

  [[noreturn]] void fail_at(std::size_t offset, const std::string& what) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    throw json_rules::syntax_error(what, line, offset - line_start + 1);
  }

  bool at_end() const { return position_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[position_]; }

  void skip_space() {
    while (!at_end() && json_rules::is_space(text_[position_])) ++position_;
  }

  void expect(char c, const char* what) {
    if (peek() != c) fail(what);
    ++position_;
  }

  Json read_value(int depth) {
    if (depth > kMaxDepth) fail(json_rules::too_deep());
    switch (peek()) {
      case '{': return read_object(depth);
      case '[': return read_array(depth);
      case '"': return read_string_value();
      case 't': return read_literal("true", Json(true));
      case 'f': return read_literal("false", Json(false));
      case 'n': return read_literal("null", Json(nullptr));
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return read_number();
        if (at_end()) fail(json_rules::kUnexpectedEnd);
        fail(json_rules::kUnexpectedCharacter);
    }
  }

  Json read_literal(std::string_view word, Json value) {
    if (text_.compare(position_, word.size(), word) != 0) fail(json_rules::kUnexpectedCharacter);
    position_ += word.size();
    return value;
  }

  Json read_object(int depth) {
    ++position_;
    skip_space();
    if (peek() == '}') {
      ++position_;
      return Json::object();
    }
    // Members gather in pairs that move when the vector grows: the object's
    // own storage copies its members instead, which would leave a deferred
    // string pointing into a freed copy.
    std::vector<std::pair<std::string, Json>> members;
    for (;;) {
      skip_space();
      if (peek() != '"') fail(json_rules::kExpectedName);
      std::string name = read_string();
      skip_space();
      expect(':', json_rules::kExpectedColon);
      skip_space();
      Json value = read_value(depth + 1);
      auto existing = std::find_if(members.begin(), members.end(),
                                   [&](const auto& member) { return member.first == name; });
      if (existing != members.end()) {
        // The old value goes away, and with it any string still to be filled.
        copy_deferred_strings();
        existing->second = std::move(value);
      } else {
        members.emplace_back(std::move(name), std::move(value));
      }
      skip_space();
      if (peek() == ',') {
        ++position_;
        continue;
      }
      expect('}', json_rules::kExpectedObjectNext);
      return make_object(members);
    }
  }

  static Json make_object(std::vector<std::pair<std::string, Json>>& members) {
    Json object = Json::object();
    auto& storage = object.get_ref<Json::object_t&>();
    storage.reserve(members.size());
    for (auto& [name, value] : members) storage.emplace_back(std::move(name), std::move(value));
    return object;
  }

  Json read_array(int depth) {
    ++position_;
    Json array = Json::array();
    skip_space();
    if (peek() == ']') {
      ++position_;
      return array;
    }
    for (;;) {
      skip_space();
      array.push_back(read_value(depth + 1));
      skip_space();
      if (peek() == ',') {
        ++position_;
        continue;
      }
      expect(']', json_rules::kExpectedArrayNext);
      return array;
    }
  }

  Json read_number() {
    std::size_t start = position_;
    bool is_integer = true;
    if (peek() == '-') ++position_;
    if (peek() == '0') {
      ++position_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++position_;
    } else {
      fail(json_rules::kExpectedDigit);
    }
    if (peek() == '.') {
      is_integer = false;
      ++position_;
      if (!(peek() >= '0' && peek() <= '9')) fail(json_rules::kExpectedFractionDigit);
      while (peek() >= '0' && peek() <= '9') ++position_;
    }
    if (peek() == 'e' || peek() == 'E') {
      is_integer = false;
      ++position_;
      if (peek() == '+' || peek() == '-') ++position_;
      if (!(peek() >= '0' && peek() <= '9')) fail(json_rules::kExpectedExponentDigit);
      while (peek() >= '0' && peek() <= '9') ++position_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + position_;
    if (is_integer) {
      std::int64_t signed_value;
      if (std::from_chars(first, last, signed_value).ec == std::errc()) return Json(signed_value);
      std::uint64_t unsigned_value;
      if (std::from_chars(first, last, unsigned_value).ec == std::errc()) return Json(unsigned_value);
    }
    // Integers beyond 64 bits become floating point, like fractions.
    double floating = std::strtod(std::string(first, last).c_str(), nullptr);
    return Json(floating);
  }

  Json read_string_value() {
    std::size_t start = position_ + 1;
    std::size_t plain = scan_plain(start);
    if (plain - start >= kDeferredStringSize && peek_at(plain) == '"') {
      position_ = plain + 1;
      Json value = std::string();
      deferred_.push_back({value.get_ptr<std::string*>(), start, plain - start});
      return value;
    }
    return Json(read_string());
  }

  char peek_at(std::size_t offset) const { return offset < text_.size() ? text_[offset] : '\0'; }

  // Skips string content that needs no decoding: everything up to a quote,
  // a backslash or a control character, checking UTF-8 on the way.
  std::size_t scan_plain(std::size_t offset) const {
    json_rules::Run run = json_rules::plain_run(text_, offset, true);
    if (const char* failure = json_rules::stop_failure(run.stop)) fail_at(run.end, failure);
    return run.end;
  }

  std::string read_string() {
    std::string value;
    ++position_;
    for (;;) {
      std::size_t plain = scan_plain(position_);
      value.append(text_, position_, plain - position_);
      position_ = plain;
      if (text_[position_] == '"') {
        ++position_;
        return value;
      }
      json_rules::Escape escape = json_rules::decode_escape(text_, position_, true, value);
      if (escape.kind == json_rules::Escape::Kind::fault) fail_at(escape.end, escape.failure);
      position_ = escape.end;
    }
  }

  // Fills the strings that were only located while parsing by copying them
  // out of the text.
  void copy_deferred_strings() {
    for (const DeferredString& string : deferred_) {
      string.target->assign(text_, string.offset, string.length);
    }
    deferred_.clear();
  }

  // At the end of the document: the longest deferred string moves to the
  // front of the text, which then becomes that string; the others are copied
  // before that.
  void settle_deferred_strings() {
    if (deferred_.empty()) return;
    std::size_t longest = 0;
    for (std::size_t i = 1; i < deferred_.size(); ++i) {
      if (deferred_[i].length > deferred_[longest].length) longest = i;
    }
    DeferredString chosen = deferred_[longest];
    deferred_.erase(deferred_.begin() + static_cast<std::ptrdiff_t>(longest));
    copy_deferred_strings();
    std::memmove(text_.data(), text_.data() + chosen.offset, chosen.length);
    text_.resize(chosen.length);
    chosen.target->swap(text_);
  }

  std::string& text_;
  std::size_t position_ = 0;
  std::vector<DeferredString> deferred_;
};

}  // namespace

Json parse(std::string text) { return Reader(text).read_document(); }

}  // namespace cofferly::json_text
