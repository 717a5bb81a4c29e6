// The two JSON text forms: compact (", " and ": ") and indented (two spaces).
#include <stdexcept>
#include <string>

#include "cofferly/json_text.hpp"
#include "string_scan.hpp"
#include "utf8.hpp"

namespace cofferly::json_text {

namespace {

void append_unicode_escape(std::string& out, char32_t code) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(code >> shift) & 0xf];
}

// Escapes what JSON requires and every character outside ASCII as \uXXXX
// (a surrogate pair above U+FFFF), so the text is pure ASCII.
void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t plain = detail::find_special_json_byte(text.data() + i, text.size() - i);
    out.append(text.data() + i, plain);
    i += plain;
    if (i == text.size()) break;
    auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (byte < 0x80) {
          append_unicode_escape(out, byte);
        } else {
          std::size_t length = utf8::sequence_length(text, i);
          if (length == 0) throw std::invalid_argument("cannot write JSON: a string is not valid UTF-8");
          char32_t code = utf8::decode(text.substr(i, length)).front().value;
          if (code >= 0x10000) {
            code -= 0x10000;
            append_unicode_escape(out, 0xd800 + (code >> 10));
            append_unicode_escape(out, 0xdc00 + (code & 0x3ff));
          } else {
            append_unicode_escape(out, code);
          }
          i += length;
          continue;
        }
    }
    ++i;
  }
  out.push_back('"');
}

void append_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: append_string(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    default: out += value.dump(); break;  // null, booleans, floating point
  }
}

struct Layout {
  const char* item_separator;  // between members and between items
  int indent;                  // spaces per level; 0 keeps everything on one line
};

void append_value(std::string& out, const Json& value, const Layout& layout, int depth) {
  bool is_object = value.is_object();
  if (!is_object && !value.is_array()) {
    append_scalar(out, value);
    return;
  }
  out.push_back(is_object ? '{' : '[');
  if (!value.empty()) {
    auto new_line = [&](int level) {
      if (layout.indent == 0) return;
      out.push_back('\n');
      out.append(static_cast<std::size_t>(level * layout.indent), ' ');
    };
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += layout.item_separator;
      first = false;
      new_line(depth + 1);
      if (is_object) {
        append_string(out, it.key());
        out += ": ";
      }
      append_value(out, it.value(), layout, depth + 1);
    }
    new_line(depth);
  }
  out.push_back(is_object ? '}' : ']');
}

// The string members dominate the size of a package: reserve for them once.
std::size_t string_bytes(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().size();
  std::size_t total = 0;
  if (value.is_structured()) {
    for (const auto& item : value) total += string_bytes(item);
  }
  return total;
}

std::string write(const Json& value, const Layout& layout) {
  std::string out;
  out.reserve(string_bytes(value) + 256);
  append_value(out, value, layout, 0);
  return out;
}

}  // namespace

std::string compact(const Json& value) { return write(value, {", ", 0}); }

std::string indented(const Json& value) { return write(value, {",", 2}); }

}  // namespace cofferly::json_text
