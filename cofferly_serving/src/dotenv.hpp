#pragma once
// The service's .env loader: variables from a .env file in the working
// directory or the nearest of its parents, merged into the environment.
//
// The file holds one assignment a line:
//   KEY=value                 the value trimmed; " #" starts a comment
//   export KEY=value          the same
//   KEY='literal value'       taken as it stands
//   KEY="a\tb\n"              \n \t \r \" \\ are escapes
//   # a comment, or an empty line

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cofferly_serving::dotenv {

// A line that is not an assignment, a comment or empty. The message names
// the file and the line, never the line's text (it may hold a secret).
class DotenvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The assignments of a .env file's text, in file order. `file` only names
// the file in messages.
std::vector<std::pair<std::string, std::string>> parse(std::string_view text,
                                                       const std::filesystem::path& file);

// The first regular file named ".env" in `start` or one of its parents that
// is owned by this process's user or root and that neither group nor others
// may write. A file that fails that is passed over with a warning line on
// standard error.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Finds .env from the working directory and sets its variables; with
// `override` they replace variables that are set already. Returns whether a
// file was found. Throws DotenvError for a line it cannot read, and
// std::runtime_error when the file cannot be read.
bool load_dotenv(bool override);

}  // namespace cofferly_serving::dotenv
