/*
 * Lists the entry points a header declares by reading its text in two passes. code_of blanks out
 * comments, literals and preprocessor lines, so every remaining ';', '{' and '}' is real
 * punctuation. Reader then collects text up to each of those marks and treats it as a scope head
 * or a declaration, keeping a stack of open namespaces and types. A type's own entry is added when
 * its brace opens and erased when it closes if a deleted no-argument constructor was seen inside.
 */
#include "public_entry_points.hpp"

#include <cctype>
#include <sstream>

namespace starttest {

namespace {

// The text without comments, string and character literals, and
// preprocessor lines, which would otherwise read as declarations.
std::string code_of(std::string_view text) {
  std::string code;
  bool line_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (line_start && c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.substr(i, 2) == "//") {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.substr(i, 2) == "/*") {
      i = text.find("*/", i + 2);
      if (i == std::string_view::npos) break;
      ++i;
      // The space keeps the words on either side of a block comment apart.
      code += ' ';
    } else if (c == '"' || c == '\'') {
      for (++i; i < text.size() && text[i] != c; ++i) {
        // A backslash skips the next character, so an escaped quote does not end the literal.
        if (text[i] == '\\') ++i;
      }
      // An empty literal leaves nothing inside a string that could read as ';' or '{'.
      code += "\"\"";
      continue;
    } else {
      code += c;
      // line_start stays true across leading blanks, so an indented '#' still starts a directive.
      line_start = c == '\n' || (line_start && std::isspace(static_cast<unsigned char>(c)));
      continue;
    }
    // Ends each removed directive or comment with a newline, so a '#' on the following line is
    // still taken as a directive.
    code += '\n';
    line_start = true;
  }
  return code;
}

// The words of a declaration; the export macro is not one of them.
std::vector<std::string> words_of(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) {
    if (word != "COFFERLY_API") words.push_back(word);
  }
  return words;
}

// One space between words, and no access label in front.
std::string squeezed(const std::string& text) {
  std::string result;
  for (const std::string& word : words_of(text)) {
    // Only a leading label is dropped: "public: static int f" becomes "static int f".
    if (result.empty() && (word == "public:" || word == "private:" || word == "protected:")) continue;
    result += (result.empty() ? "" : " ") + word;
  }
  return result;
}

// The name after "namespace", "class" or "struct" that `head` starts with
// (after a template header); "" when it starts otherwise.
std::string scope_name(const std::string& head, const std::string& keyword) {
  std::vector<std::string> words = words_of(head);
  std::size_t i = 0;
  // For "template <typename T> class Box" the loop stops on "T>", so i lands on "class" and the
  // name is "Box".
  if (!words.empty() && words[0].starts_with("template")) {
    while (i < words.size() && words[i].find('>') == std::string::npos) ++i;
    ++i;
  }
  if (i + 1 >= words.size() || words[i] != keyword) return "";
  return words[i + 1];
}

// The name a function declaration declares: the identifier before its
// first parenthesis ("" for an operator).
std::string function_name(const std::string& declaration) {
  const std::string head = squeezed(declaration.substr(0, declaration.find('(')));
  std::size_t start = head.size();
  // Takes the identifier characters at the end of the text before '(', e.g. "from_json" from
  // "static KeyInfo from_json".
  while (start > 0 && (std::isalnum(static_cast<unsigned char>(head[start - 1])) || head[start - 1] == '_')) {
    --start;
  }
  const std::string name = head.substr(start);
  return head.ends_with("operator" + name) && name != head ? "" : name;
}

struct Scope {
  enum class Kind { name_space, type } kind;
  std::string name;
  bool constructible = true;
  std::size_t type_entry = 0;  // its own entry, for a type
};

class Reader {
 public:
  std::vector<std::string> read(const std::string& code) {
    std::string pending;
    // Counts braces inside a function body or initializer, so its statements are never read as
    // declarations; its closing brace never reaches close_scope.
    int skipped_depth = 0;
    for (const char c : code) {
      if (skipped_depth > 0) {
        skipped_depth += c == '{' ? 1 : c == '}' ? -1 : 0;
      } else if (c == ';') {
        declare(squeezed(pending));
        pending.clear();
      } else if (c == '{') {
        // A '{' that opens neither a namespace nor a type still declares the text before it.
        if (!open_scope(squeezed(pending))) {
          declare(squeezed(pending));
          skipped_depth = 1;
        }
        pending.clear();
      } else if (c == '}') {
        close_scope();
        pending.clear();
      } else {
        pending += c;
      }
    }
    return entries_;
  }

 private:
  std::string qualified(const std::string& name) const {
    std::string result;
    for (const Scope& scope : scopes_) result += scope.name + "::";
    return result + name;
  }

  bool open_scope(const std::string& head) {
    if (head.starts_with("namespace ")) {
      scopes_.push_back({Scope::Kind::name_space, head.substr(std::string("namespace ").size())});
      return true;
    }
    if (head.find('(') != std::string::npos) return false;
    std::string name = scope_name(head, "class");
    if (name.empty()) name = scope_name(head, "struct");
    if (name.empty()) return false;
    entries_.push_back(qualified(name));
    // type_entry remembers where the type's name sits, so close_scope can erase it later.
    scopes_.push_back({Scope::Kind::type, name, true, entries_.size() - 1});
    return true;
  }

  void close_scope() {
    if (scopes_.empty()) return;
    const Scope scope = scopes_.back();
    scopes_.pop_back();
    if (scope.kind == Scope::Kind::type && !scope.constructible) {
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(scope.type_entry));
    }
  }

  void declare(const std::string& declaration) {
    // Only text with a parenthesis inside some scope can declare a function; fields and top-level
    // text are skipped.
    if (declaration.find('(') == std::string::npos || scopes_.empty()) return;
    const std::string name = function_name(declaration);
    Scope& scope = scopes_.back();
    if (scope.kind == Scope::Kind::name_space) {
      if (!name.empty()) entries_.push_back(qualified(name));
    } else if (name == scope.name) {
      if (declaration.find("= delete") != std::string::npos && declaration.find("()") != std::string::npos) {
        scope.constructible = false;
      }
    } else if (declaration.starts_with("static ") && !name.empty()) {
      entries_.push_back(qualified(name));
    }
  }

  std::vector<Scope> scopes_;
  std::vector<std::string> entries_;
};

}  // namespace

std::vector<std::string> public_entry_points(std::string_view header_text) {
  // A fresh Reader per call keeps scope state from carrying over between headers.
  return Reader().read(code_of(header_text));
}

}  // namespace starttest
