// Reading .env files into the environment.

#include "dotenv.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

#include "file_io.hpp"

namespace cofferly_serving::dotenv {
namespace {

// Only space and tab; line ends are split off by parse.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A name starts with a letter or underscore; digits may follow.
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

void skip_blanks(std::string_view& text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
}

std::string_view trim_blanks(std::string_view text) {
  skip_blanks(text);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Thrown by the line parser; parse() adds the file and line number.
struct LineError {
  const char* problem;
};

std::string single_quoted(std::string_view& rest) {
  // rest starts at the opening quote; there are no escapes, so `'a b' # c` gives "a b" and leaves
  // " # c".
  const std::size_t end = rest.find('\'', 1);
  if (end == std::string_view::npos) throw LineError{"unterminated single-quoted value"};
  std::string value(rest.substr(1, end - 1));
  rest.remove_prefix(end + 1);
  return value;
}

std::string double_quoted(std::string_view& rest) {
  std::string value;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"') {
      rest.remove_prefix(i + 1);
      return value;
    }
    // A backslash as the last character is kept as is, and the loop then ends with the
    // unterminated error.
    if (c != '\\' || i + 1 == rest.size()) {
      value += c;
      continue;
    }
    const char escaped = rest[++i];
    switch (escaped) {
      case 'n': value += '\n'; break;
      case 't': value += '\t'; break;
      case 'r': value += '\r'; break;
      case '"': value += '"'; break;
      case '\\': value += '\\'; break;
      // An unknown escape keeps its backslash: \x gives the two characters backslash and x.
      default:
        value += '\\';
        value += escaped;
    }
  }
  throw LineError{"unterminated double-quoted value"};
}

// rest is the text straight after "=", blanks included, so "KEY= #x" gives an empty value while
// "KEY=a#b" gives "a#b"; index 0 never starts a comment.
std::string unquoted(std::string_view rest) {
  // A comment starts at a "#" that follows white space.
  for (std::size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] == '#' && is_blank(rest[i - 1])) {
      rest = rest.substr(0, i);
      break;
    }
  }
  return std::string(trim_blanks(rest));
}

// One line; nothing for an empty or comment line.
std::optional<std::pair<std::string, std::string>> parse_line(std::string_view line) {
  // Lines of a file with CRLF line ends lose the carriage return.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  skip_blanks(line);
  if (line.empty() || line.front() == '#') return std::nullopt;

  // "export" counts only when a blank follows, so "export=1" sets a variable named export.
  if (line.starts_with("export") && line.size() > 6 && is_blank(line[6])) {
    line.remove_prefix(6);
    skip_blanks(line);
  }

  std::size_t name_size = 0;
  if (line.empty() || !is_name_start(line.front())) throw LineError{"expected a variable name"};
  while (name_size < line.size() && is_name_char(line[name_size])) ++name_size;
  std::string name(line.substr(0, name_size));
  line.remove_prefix(name_size);

  skip_blanks(line);
  if (line.empty() || line.front() != '=') throw LineError{"expected \"=\" after the variable name"};
  line.remove_prefix(1);
  const std::string_view after_equals = line;
  skip_blanks(line);

  std::string value;
  if (!line.empty() && (line.front() == '\'' || line.front() == '"')) {
    value = line.front() == '\'' ? single_quoted(line) : double_quoted(line);
    skip_blanks(line);
    // After the closing quote only blanks or a comment may follow.
    if (!line.empty() && line.front() != '#') throw LineError{"unexpected text after the closing quote"};
  } else {
    value = unquoted(after_equals);
  }
  // setenv takes C strings, which would end the value at the NUL.
  if (value.find('\0') != std::string::npos) throw LineError{"the value holds a NUL character"};
  return std::pair{std::move(name), std::move(value)};
}

// Why a .env file must not give the service its settings: whoever else may
// write it would choose the master key. Nothing when it may.
std::optional<std::string> distrust_reason(const struct stat& file) {
  // Files owned by this user or by root pass; any other owner is distrusted.
  if (file.st_uid != ::geteuid() && file.st_uid != 0) {
    return "it is owned by user " + std::to_string(file.st_uid) + ", not by this user or root";
  }
  if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("group or others may write it");
  return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse(std::string_view text,
                                                       const std::filesystem::path& file) {
  // The byte order mark is dropped only at the very start of the text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 byte order mark

  std::vector<std::pair<std::string, std::string>> assignments;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline is still read, and the loop then ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    try {
      if (auto assignment = parse_line(line)) assignments.push_back(std::move(*assignment));
    } catch (const LineError& error) {
      // The message carries the file and line number, never the line's text.
      throw DotenvError("cannot read " + file.string() + ", line " + std::to_string(line_number) + ": " +
                        error.problem);
    }
  }
  return assignments;
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  // The walk goes up through the parents and stops after the root, whose parent_path is itself.
  for (std::filesystem::path directory = start;; directory = directory.parent_path()) {
    std::filesystem::path candidate = directory / ".env";
    struct stat status;
    // stat follows symbolic links; a directory or other non-regular ".env" is passed over without
    // a warning.
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      const std::optional<std::string> distrust = distrust_reason(status);
      if (!distrust) return candidate;
      std::cerr << "cofferly: warning: skipping " << candidate.string() << ": " << *distrust << std::endl;
    }
    if (directory == directory.parent_path()) return std::nullopt;
  }
}

bool load_dotenv(bool override) {
  const std::optional<std::filesystem::path> file = find_dotenv(std::filesystem::current_path());
  if (!file) return false;
  for (const auto& [name, value] : parse(cofferly::file_io::read_text(*file), *file)) {
    // With override off, setenv keeps an existing value, so the first of two assignments to one
    // name wins; with it on, the last wins.
    if (::setenv(name.c_str(), value.c_str(), override ? 1 : 0) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot set " + name + " from " + file->string());
    }
  }
  return true;
}

}  // namespace cofferly_serving::dotenv
