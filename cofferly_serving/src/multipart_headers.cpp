// Header values as RFC 9110 writes them (tokens, quoted strings, ";"
// parameters) and the part headers of RFC 7578.

#include "multipart_headers.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cofferly_serving::main {
namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;  // names in lower case

constexpr std::size_t kMaxBoundaryLength = 70;

// The token characters of RFC 9110: digits, letters and these symbols. Header names and unquoted
// parameter values must consist only of them.
bool is_token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// ASCII-only folding that does not depend on the locale, so names compare the same way on every
// system.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), lower);
  return result;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

void skip_spaces(std::string_view& text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
}

std::string_view trimmed(std::string_view text) {
  skip_spaces(text);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Takes the longest run of token characters off the front and advances text past it. It returns
// nullopt, with text untouched, when the first character is not a token character.
std::optional<std::string> take_token(std::string_view& text) {
  const auto end = std::find_if_not(text.begin(), text.end(), is_token_char);
  const auto length = static_cast<std::size_t>(end - text.begin());
  if (length == 0) return std::nullopt;
  std::string token(text.substr(0, length));
  text.remove_prefix(length);
  return token;
}

// A quoted string with its backslash escapes undone.
std::optional<std::string> take_quoted(std::string_view& text) {
  // Expects text[0] to be the opening quote, which take_value checks. A backslash keeps the next
  // character as it is, so the quoted text "a\"b" yields a"b. text is advanced past the closing
  // quote only on success; an unclosed quote yields nullopt.
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return value;
    }
    // The increment steps over the backslash so that the escaped character, even a quote, is
    // appended as data. A backslash as the last character leaves nothing to escape and fails.
    if (text[i] == '\\' && ++i == text.size()) break;
    value += text[i];
  }
  return std::nullopt;
}

std::optional<std::string> take_value(std::string_view& text) {
  if (!text.empty() && text.front() == '"') return take_quoted(text);
  return take_token(text);
}

// The "; name=value" list after a header's first item; nullopt when it breaks
// that syntax or names a parameter twice (which of the two would count is
// anybody's guess).
std::optional<Parameters> parse_parameters(std::string_view text) {
  // Example: "; Name=\"a\"; filename=x.txt" gives ("name","a") and ("filename","x.txt"). Adding ";
  // NAME=b" makes it nullopt, because names are lowered before the duplicate check.
  Parameters parameters;
  for (skip_spaces(text); !text.empty(); skip_spaces(text)) {
    if (text.front() != ';') return std::nullopt;
    text.remove_prefix(1);
    skip_spaces(text);
    if (text.empty()) break;  // a trailing ";"
    const auto name = take_token(text);
    // No space is allowed before or after "=", so "name = a" fails here.
    if (!name || text.empty() || text.front() != '=') return std::nullopt;
    text.remove_prefix(1);
    const auto value = take_value(text);
    if (!value) return std::nullopt;
    const std::string key = lowered(*name);
    const auto same_name = [&](const auto& parameter) { return parameter.first == key; };
    if (std::any_of(parameters.begin(), parameters.end(), same_name)) return std::nullopt;
    parameters.emplace_back(key, *value);
  }
  return parameters;
}

std::optional<std::string> parameter(const Parameters& parameters, std::string_view name) {
  for (const auto& [key, value] : parameters) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// RFC 2046's boundary: 1 to 70 of its characters, not ending in a space.
bool is_valid_boundary(std::string_view boundary) {
  // A space may appear inside a boundary but not at its end, so "a b" passes and "a b " does not.
  // An empty boundary and one of 71 characters both fail.
  const auto is_boundary_char = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
  };
  return !boundary.empty() && boundary.size() <= kMaxBoundaryLength && boundary.back() != ' ' &&
         std::all_of(boundary.begin(), boundary.end(), is_boundary_char);
}

struct HeaderLine {
  std::string_view name;
  std::string_view value;
};

// The name must be a non-empty run of token characters, so a continuation line starting with a
// space is refused. The value loses its surrounding spaces and tabs.
HeaderLine split_header_line(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) throw MalformedBody();
  std::string_view name = line.substr(0, colon);
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) throw MalformedBody();
  return {name, trimmed(line.substr(colon + 1))};
}

// Content-Disposition: form-data; name="..."; filename="..."
void read_disposition(std::string_view value, PartHeaders& headers) {
  // The type is compared without case, so "Form-Data" passes. A missing name parameter is refused.
  // An absent filename stays nullopt, which callers can tell apart from filename="".
  const auto type = take_token(value);
  if (!type || !equals_ignoring_case(*type, "form-data")) throw MalformedBody();
  const auto parameters = parse_parameters(value);
  if (!parameters) throw MalformedBody();
  const auto name = parameter(*parameters, "name");
  if (!name) throw MalformedBody();
  headers.name = *name;
  headers.filename = parameter(*parameters, "filename");
}

}  // namespace

// Example: "multipart/form-data; boundary=xyz" gives "xyz". A bare "multipart/form-data",
// "text/plain; boundary=xyz" and a 71-character boundary all give nullopt. The text is passed on
// from the semicolon because parse_parameters wants each parameter to begin with ";".
std::optional<std::string> multipart_boundary(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  if (!equals_ignoring_case(trimmed(content_type.substr(0, semicolon)), "multipart/form-data")) return std::nullopt;
  if (semicolon == std::string_view::npos) return std::nullopt;
  const auto parameters = parse_parameters(content_type.substr(semicolon));
  if (!parameters) return std::nullopt;
  auto boundary = parameter(*parameters, "boundary");
  if (!boundary || !is_valid_boundary(*boundary)) return std::nullopt;
  return boundary;
}

// Header lines other than Content-Disposition and Content-Type are checked only for their name
// syntax and are otherwise ignored. A part with no Content-Type keeps an empty content_type.
PartHeaders parse_part_headers(std::string_view lines) {
  PartHeaders headers;
  bool disposition_seen = false, type_seen = false;
  while (!lines.empty()) {
    // Each line must end in CRLF, as the declaration requires, so the last line is consumed by
    // this same step.
    const auto end = lines.find("\r\n");
    const HeaderLine line = split_header_line(lines.substr(0, end));
    lines.remove_prefix(end + 2);
    // A header given twice is refused for the same reason as a parameter.
    if (equals_ignoring_case(line.name, "Content-Disposition")) {
      if (std::exchange(disposition_seen, true)) throw MalformedBody();
      read_disposition(line.value, headers);
    } else if (equals_ignoring_case(line.name, "Content-Type")) {
      if (std::exchange(type_seen, true)) throw MalformedBody();
      headers.content_type = line.value;
    }
  }
  // A part must name its form field, so a section with no Content-Disposition is refused even when
  // its other lines are well formed.
  if (!disposition_seen) throw MalformedBody();
  return headers;
}

}  // namespace cofferly_serving::main
