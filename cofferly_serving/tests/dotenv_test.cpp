// The .env loader: the lines it reads, the lines it refuses, and where it
// looks for the file.

#include "dotenv.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // The second argument is only the path that error messages name; the text is handed over
    // directly, so no file exists at /x/.env.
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
      // This is reached only if parse returned. The failure is recorded and the loop still goes on
      // to the next case.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const dotenv::DotenvError& error) {
      // Only the start of the message is checked, so parse may add more text after it.
      EXPECT_TRUE(std::string(error.what()).starts_with(expected_start)) << error.what();
    }
  }
}

// find_dotenv looks in the start directory, then in each parent, and returns the nearest match.
TEST(Dotenv, LooksInTheDirectoryThenInEachParent) {
  const TempDir dir;
  fs::create_directories(dir.path() / "a" / "b");
  fs::create_directories(dir.path() / "a" / ".env");  // a directory, not a file
  // dir/a/.env is a directory and the expected result is nullopt, so a directory named .env never
  // counts as a find.
  EXPECT_EQ(dotenv::find_dotenv(dir.path() / "a" / "b"), std::nullopt);

  write_file(dir.path() / ".env", "A=1");
  // The search climbs from a/b past a, whose .env is a directory, and returns the regular file two
  // levels up.
  EXPECT_EQ(dotenv::find_dotenv(dir.path() / "a" / "b"), dir.path() / ".env");

  write_file(dir.path() / "a" / "b" / ".env", "A=2");
  // With files at both levels, the nearest one, in the start directory, wins.
  EXPECT_EQ(dotenv::find_dotenv(dir.path() / "a" / "b"), dir.path() / "a" / "b" / ".env");
}

// A .env in "service" below a trusted one: the search from "service" finds
// the inner file, unless it passes it over.
class DotenvTrust : public ::testing::Test {
 protected:
  // Both files start as 0644 in 0755 directories. The modes are set explicitly, so the starting
  // state does not rest on the umask in force.
  DotenvTrust() {
    fs::create_directories(dir_.path() / "service");
    write_file(dir_.path() / ".env", "A=1");
    write_file(inner(), "A=2");
    // Others may look in, for the test run as another user.
    for (const fs::path& path : {dir_.path(), dir_.path() / "service"}) fs::permissions(path, fs::perms(0755));
    for (const fs::path& path : {outer(), inner()}) fs::permissions(path, fs::perms(0644));
  }

  fs::path outer() const { return dir_.path() / ".env"; }
  fs::path inner() const { return dir_.path() / "service" / ".env"; }
  fs::path start() const { return dir_.path() / "service"; }

  // What the search found, and what it said on standard error.
  std::pair<std::optional<fs::path>, std::string> search() const {
    ::testing::internal::CaptureStderr();
    // Standard error is captured around the call alone. The second element is exactly what the
    // search printed, and it is empty when it skipped nothing.
    std::optional<fs::path> found = dotenv::find_dotenv(start());
    return {found, ::testing::internal::GetCapturedStderr()};
  }

  // This is the full warning line for the inner file, newline included, so tests compare the whole
  // of standard error.
  std::string skipped(const std::string& why) const {
    return "cofferly: warning: skipping " + inner().string() + ": " + why + "\n";
  }

  TempDir dir_;
};

// Only write permission for group or others makes the search skip the inner file and fall back to
// the outer one. 0600 and 0644 are taken. 0664 (group), 0646 (others) and 0666 (both) are skipped.
TEST_F(DotenvTrust, PassesOverAFileThatGroupOrOthersMayWrite) {
  const std::vector<std::pair<fs::perms, std::string>> cases = {
      {fs::perms(0644), ""},
      {fs::perms(0600), ""},
      {fs::perms(0664), skipped("group or others may write it")},
      {fs::perms(0646), skipped("group or others may write it")},
      {fs::perms(0666), skipped("group or others may write it")},
  };
  for (const auto& [permissions, warning] : cases) {
    fs::permissions(inner(), permissions);
    const auto [found, err] = search();
    // The cast is only for the failure message. 0664 prints as its decimal value, 436 (6*64 + 6*8
    // + 4).
    EXPECT_EQ(found, warning.empty() ? inner() : outer()) << static_cast<int>(permissions);
    EXPECT_EQ(err, warning);
  }
}

// A missing account throws rather than returning a sentinel uid, so the test fails instead of
// chowning the file to a wrong owner.
uid_t uid_of(const char* user) {
  const passwd* entry = ::getpwnam(user);
  if (entry == nullptr) throw std::runtime_error(std::string("test: no user ") + user);
  return entry->pw_uid;
}

TEST_F(DotenvTrust, PassesOverAFileOfAnotherUser) {
  // Only root may give a file to another user, so other users skip the test rather than fail it.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const uid_t nobody = uid_of("nobody");
  // A gid of -1 leaves the file's group as it is; only the owner changes.
  ASSERT_EQ(::chown(inner().c_str(), nobody, static_cast<gid_t>(-1)), 0);
  const auto [found, err] = search();
  EXPECT_EQ(found, outer());
  // The warning names the owner by numeric uid, not by user name.
  EXPECT_EQ(err, skipped("it is owned by user " + std::to_string(nobody) + ", not by this user or root"));
}

// The same search by a service that runs as "nobody": its own files and
// root's are taken, another user's are not.
TEST_F(DotenvTrust, TrustsTheServicesOwnUserAndRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
  const uid_t nobody = uid_of("nobody");
  // Each case pairs an owner for the inner file with whether a search run as nobody should take
  // it. Nobody's own file and root's are taken; a file owned by daemon is not.
  const std::vector<std::pair<uid_t, bool>> cases = {{nobody, true}, {0, true}, {uid_of("daemon"), false}};
  for (const auto& [owner, taken] : cases) {
    ASSERT_EQ(::chown(inner().c_str(), owner, static_cast<gid_t>(-1)), 0);
    // The uid change happens in a forked child. Once it gives up root it cannot get it back, and
    // the parent must stay root to chown the file for the next case.
    const pid_t child = ::fork();
    if (child == 0) {
      // If there is no nogroup group, nobody's uid is used as the gid.
      const gid_t nogroup = ::getgrnam("nogroup") != nullptr ? ::getgrnam("nogroup")->gr_gid : nobody;
      // Supplementary groups are dropped and the gid is set before the uid, since after
      // setuid(nobody) the process could no longer change them. Exit code 3 marks a failed change;
      // it matches neither expected code, so the case fails.
      if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0) ::_exit(3);
      ::_exit(dotenv::find_dotenv(start()) == inner() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that died on a signal fails here, before its exit code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), taken ? 0 : 1) << "owner " << owner;
  }
}

// load_dotenv searches from the current directory, so the test moves into the temporary directory
// and restores the old one at the end.
TEST(Dotenv, LoadingSetsTheVariablesAndOverridesOnlyWhenAsked) {
  const TempDir dir;
  write_file(dir.path() / ".env", "DOTENV_TEST_SET=from file\nDOTENV_TEST_NEW=new\n");
  const fs::path previous_directory = fs::current_path();
  fs::current_path(dir.path());
  ::setenv("DOTENV_TEST_SET", "from environment", 1);
  ::unsetenv("DOTENV_TEST_NEW");

  // Without override, a variable already in the environment keeps its value and only unset ones
  // are filled in. It returns true because a file was found.
  EXPECT_TRUE(dotenv::load_dotenv(/*override=*/false));
  EXPECT_STREQ(std::getenv("DOTENV_TEST_SET"), "from environment");
  EXPECT_STREQ(std::getenv("DOTENV_TEST_NEW"), "new");

  // With override, the file's value replaces the one already in the environment.
  EXPECT_TRUE(dotenv::load_dotenv(/*override=*/true));
  EXPECT_STREQ(std::getenv("DOTENV_TEST_SET"), "from file");

  // The working directory and both variables are restored so later tests in the process are not
  // affected.
  fs::current_path(previous_directory);
  ::unsetenv("DOTENV_TEST_SET");
  ::unsetenv("DOTENV_TEST_NEW");
}

}  // namespace
}  // namespace service_test
