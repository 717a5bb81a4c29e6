#pragma once
// JSON text read in pieces, for package files too large to hold: the same
// rules and the same failures, at the same line and column, as
// json_text::parse, with memory that does not grow with the text. It tells
// a listener about the value of the document and the members of a top-level
// object, and hands over the content of their string values, decoded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cofferly/json.hpp"

namespace cofferly::json_stream {

using Kind = Json::value_t;

class Listener {
 public:
  virtual ~Listener() = default;
  // The document's value begins.
  virtual void root(Kind kind) = 0;
  // A member of the top-level object begins. Names longer than
  // kNameLimit bytes come as nullopt: no caller looks for one.
  virtual void member(std::optional<std::string_view> name, Kind kind) = 0;
  // The string value of that member, decoded, in pieces; then its end.
  virtual void content(std::string_view text) = 0;
  virtual void content_end() = 0;
};

class Reader {
 public:
  static constexpr std::size_t kNameLimit = 16;
  // The most bytes that read() leaves for the next piece.
  static constexpr std::size_t kMaxCarry = 12;

  explicit Reader(Listener& listener) : listener_(listener) {}

  // Reads `text`, which follows everything read before; `last` says that it
  // ends the input. Returns the bytes taken: the rest, a cut escape or UTF-8
  // sequence, must come again at the front of the next piece. Throws
  // FormatError as json_text::parse does.
  std::size_t read(std::string_view text, bool last);

 private:
  enum class Mode { value, object_first, member_name, colon, array_first, after_value, string, number, literal };
  enum class NumberStep {
    sign, first_digit, integer_digits, after_integer, fraction_first, fraction_digits,
    after_fraction, exponent_sign, exponent_first, exponent_digits
  };
  static constexpr int kEnd = -1;

  bool read_structure(std::string_view text, std::size_t& i, bool last);
  bool read_string(std::string_view text, std::size_t& i, bool last);
  bool read_number(std::string_view text, std::size_t& i, bool last);
  bool read_literal(std::string_view text, std::size_t& i, bool last);

  void begin_value(Kind kind);
  void value_done() { mode_ = Mode::after_value; }
  void begin_string(bool is_name);
  void string_content(std::string_view text);
  void string_done();
  [[noreturn]] void fail(std::uint64_t offset, std::string_view what) const;

  Listener& listener_;
  Mode mode_ = Mode::value;
  std::vector<char> open_;  // '{' or '[' for each open container
  std::uint64_t base_ = 0;  // offset of the current piece in the text
  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0;

  bool in_name_ = false;           // the string is a member name
  bool reporting_ = false;         // its content goes to the listener
  std::string name_;               // a top-level member name, up to the limit
  bool name_too_long_ = false;
  std::string escaped_;            // one decoded escape

  NumberStep number_step_ = NumberStep::sign;
  std::string_view word_;          // true, false or null
  std::size_t matched_ = 0;
  std::uint64_t literal_start_ = 0;
};

}  // namespace cofferly::json_stream
