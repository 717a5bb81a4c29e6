// The two JSON text forms: compact (", " and ": ") and indented (two spaces).
#include <stdexcept>
#include <string>

#include "json_text.hpp"
#include "cofferly/errors.hpp"
#include "utf8.hpp"
#include "string_scan.hpp"

namespace cofferly::json_text {

namespace {

// Runs of string content at least this long go to the sink straight from the
// value; everything else is gathered into pieces of about this size.
constexpr std::size_t kDirectRun = 64 * 1024;

struct Layout {
  const char* item_separator;  // between members and between items
  int indent;                  // spaces per level; 0 keeps everything on one line
};

class Writer {
 public:
  Writer(const Layout& layout, const Sink& sink) : layout_(layout), sink_(sink) {}

  void write(const Json& value) {
    write_value(value, 0);
    flush();
  }

 private:
  void flush() {
    if (pending_.empty()) return;
    sink_(pending_);
    pending_.clear();
  }

  void put(std::string_view text) {
    if (text.size() >= kDirectRun) {
      flush();
      sink_(text);
      return;
    }
    pending_ += text;
    if (pending_.size() >= kDirectRun) flush();
  }

  void put_unicode_escape(char32_t code) {
    constexpr char kDigits[] = "0123456789abcdef";
    char escape[6] = {'\\', 'u'};
    for (int i = 0; i < 4; ++i) escape[2 + i] = kDigits[(code >> (12 - 4 * i)) & 0xf];
    put({escape, 6});
  }

  // Escapes what JSON requires and every character outside ASCII as \uXXXX
  // (a surrogate pair above U+FFFF), so the text is pure ASCII.
  void put_string(std::string_view text) {
    put("\"");
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t plain = detail::find_special_json_byte(text.data() + i, text.size() - i);
      put(text.substr(i, plain));
      i += plain;
      if (i == text.size()) break;
      auto byte = static_cast<unsigned char>(text[i]);
      switch (byte) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        default:
          if (byte < 0x80) {
            put_unicode_escape(byte);
          } else {
            std::size_t length = utf8::sequence_length(text, i);
            if (length == 0) throw FormatError("cannot write JSON: a string is not valid UTF-8");
            char32_t code = utf8::decode(text.substr(i, length)).front().value;
            if (code >= 0x10000) {
              code -= 0x10000;
              put_unicode_escape(0xd800 + (code >> 10));
              put_unicode_escape(0xdc00 + (code & 0x3ff));
            } else {
              put_unicode_escape(code);
            }
            i += length;
            continue;
          }
      }
      ++i;
    }
    put("\"");
  }

  void put_scalar(const Json& value) {
    switch (value.type()) {
      case Json::value_t::string: put_string(value.get_ref<const std::string&>()); break;
      case Json::value_t::number_integer: put(std::to_string(value.get<std::int64_t>())); break;
      case Json::value_t::number_unsigned: put(std::to_string(value.get<std::uint64_t>())); break;
      default: put(value.dump()); break;  // null, booleans, floating point
    }
  }

  void new_line(int level) {
    if (layout_.indent == 0) return;
    put("\n");
    put(std::string(static_cast<std::size_t>(level * layout_.indent), ' '));
  }

  void write_value(const Json& value, int depth) {
    bool is_object = value.is_object();
    if (!is_object && !value.is_array()) {
      put_scalar(value);
      return;
    }
    put(is_object ? "{" : "[");
    if (!value.empty()) {
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) put(layout_.item_separator);
        first = false;
        new_line(depth + 1);
        if (is_object) {
          put_string(it.key());
          put(": ");
        }
        write_value(it.value(), depth + 1);
      }
      new_line(depth);
    }
    put(is_object ? "}" : "]");
  }

  const Layout& layout_;
  const Sink& sink_;
  std::string pending_;
};

constexpr Layout kCompact{", ", 0};
constexpr Layout kIndented{",", 2};

// The string members dominate the size of a package: reserve for them once.
std::size_t string_bytes(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().size();
  std::size_t total = 0;
  if (value.is_structured()) {
    for (const auto& item : value) total += string_bytes(item);
  }
  return total;
}

std::string write_to_string(const Json& value, const Layout& layout) {
  std::string out;
  out.reserve(string_bytes(value) + 256);
  Writer(layout, [&](std::string_view piece) { out += piece; }).write(value);
  return out;
}

}  // namespace

std::string compact(const Json& value) { return write_to_string(value, kCompact); }

std::string indented(const Json& value) { return write_to_string(value, kIndented); }

void write_compact(const Json& value, const Sink& sink) { Writer(kCompact, sink).write(value); }

void write_indented(const Json& value, const Sink& sink) { Writer(kIndented, sink).write(value); }

}  // namespace cofferly::json_text
