// The .env loader: the lines it reads, the lines it refuses, and where it
// looks for the file.

#include "dotenv.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "service_test_support.hpp"

namespace service_test {
namespace {

namespace dotenv = cofferly_serving::dotenv;
using Assignments = std::vector<std::pair<std::string, std::string>>;

TEST(Dotenv, ReadsAssignmentsCommentsExportsAndQuotes) {
  const std::vector<std::pair<std::string, Assignments>> cases = {
      {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"# comment\n\n   \nA=1", {{"A", "1"}}},
      {"  A  =  spaced  \r\n", {{"A", "spaced"}}},
      {"export A=1", {{"A", "1"}}},
      {"exported=1", {{"exported", "1"}}},
      {"A=value # comment", {{"A", "value"}}},
      {"A= # a comment", {{"A", ""}}},
      {"A=# not a comment", {{"A", "# not a comment"}}},
      {"A=x#y", {{"A", "x#y"}}},
      {"A=", {{"A", ""}}},
      {"A=''", {{"A", ""}}},
      {"A='  lit\\n # \"x\" '  # comment", {{"A", "  lit\\n # \"x\" "}}},
      {R"(A="tab\there\nline \"q\" back\\slash \x")", {{"A", "tab\there\nline \"q\" back\\slash \\x"}}},
      {R"(A="has # inside")", {{"A", "has # inside"}}},
      {"\xEF\xBB\xBF" "A=1", {{"A", "1"}}},
      {"A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(dotenv::parse(text, "/x/.env"), expected) << text;
  }
}

TEST(Dotenv, NamesTheFileAndTheLineOfALineItCannotRead) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A=1\nJUST_A_NAME\n", "cannot read /x/.env, line 2: expected \"=\" after the variable name"},
      {"A=1\n\n=value", "cannot read /x/.env, line 3: expected a variable name"},
      {"1A=1", "cannot read /x/.env, line 1: expected a variable name"},
      {"A='open", "cannot read /x/.env, line 1: unterminated single-quoted value"},
      {"A=\"open\nB=1\"", "cannot read /x/.env, line 1: unterminated double-quoted value"},
      {"A='x' y", "cannot read /x/.env, line 1: unexpected text after the closing quote"},
      {std::string("A=a\0b", 5), "cannot read /x/.env, line 1: the value holds a NUL character"},
  };
  for (const auto& [text, expected_start] : cases) {
    try {
      dotenv::parse(text, "/x/.env");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const dotenv::DotenvError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(expected_start)) << error.what();
    }
  }
}

TEST(Dotenv, LooksInTheDirectoryThenInEachParent) {
  const TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  fs::create_directories(dir.path() / "a" / ".env");  // a directory, not a file
  EXPECT_EQ(dotenv::find_dotenv(dir.path() / "a" / "b"), std::nullopt);

  write_file(dir.path() / ".env", "A=1");
  EXPECT_EQ(dotenv::find_dotenv(dir.path() / "a" / "b"), dir.path() / ".env");

  write_file(dir.path() / "a" / "b" / ".env", "A=2");
  EXPECT_EQ(dotenv::find_dotenv(dir.path() / "a" / "b"), dir.path() / "a" / "b" / ".env");
}

TEST(Dotenv, LoadingSetsTheVariablesAndOverridesOnlyWhenAsked) {
  const TempDir dir;
  write_file(dir.path() / ".env", "DOTENV_TEST_SET=from file\nDOTENV_TEST_NEW=new\n");
  const fs::path previous_directory = fs::current_path();
  fs::current_path(dir.path());
  ::setenv("DOTENV_TEST_SET", "from environment", 1);
  ::unsetenv("DOTENV_TEST_NEW");

  EXPECT_TRUE(dotenv::load_dotenv(/*override=*/false));
  EXPECT_STREQ(std::getenv("DOTENV_TEST_SET"), "from environment");
  EXPECT_STREQ(std::getenv("DOTENV_TEST_NEW"), "new");

  EXPECT_TRUE(dotenv::load_dotenv(/*override=*/true));
  EXPECT_STREQ(std::getenv("DOTENV_TEST_SET"), "from file");

  fs::current_path(previous_directory);
  ::unsetenv("DOTENV_TEST_SET");
  ::unsetenv("DOTENV_TEST_NEW");
}

}  // namespace
}  // namespace service_test
