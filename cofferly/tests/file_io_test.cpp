/*
 * Tests whole-file reading, atomic file replacement and the staging file that replacement writes
 * into. Each test works in a fresh coretest::TempDir and checks file contents, permission bits and
 * the directory listing, so that a leftover temporary file shows up as an extra entry.
 * replace_file writes a file in one call, while FileReplacement collects pieces and changes the
 * target only when commit() is called. The staging tests fork a child that holds a named staging
 * file, wait on a pipe until it is ready, then signal it and check that the file is gone.
 */
#include "cofferly/errors.hpp"
#include "file_io.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "staging_file.hpp"
#include "test_support.hpp"

namespace cofferly::file_io {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::ThrowsMessage;

namespace fs = std::filesystem;

TEST(ReadWholeFile, GivesEveryByteAsWritten) {
  coretest::TempDir dir;
  // The explicit length of 26 is needed because the literal holds a NUL: 4 + 1 + 4 + 2 + 8 + 1 + 6
  // = 26 bytes, and without the count the string would stop after "text".
  const std::string content("text\0with\r\nnul and \xff bytes", 26);
  coretest::write_file(dir / "file", content);
  EXPECT_EQ(read_text(dir / "file"), content);
  // read_bytes returns raw bytes, so text_of turns them into a string for the same comparison.
  EXPECT_EQ(coretest::text_of(read_bytes(dir / "file")), content);
  coretest::write_file(dir / "empty", "");
  EXPECT_EQ(read_text(dir / "empty"), "");
  EXPECT_THAT(read_bytes(dir / "empty"), IsEmpty());
}

TEST(ReadWholeFile, MissingFileOrDirectoryFailsNamingThePath) {
  coretest::TempDir dir;
  const auto missing = dir / "absent";
  // Both readers share one message form: the verb, the quoted path, then the system error text.
  const std::string no_such_file = "cannot open \"" + missing.string() + "\": No such file or directory";
  EXPECT_THAT([&] { read_text(missing); }, ThrowsMessage<cofferly::FileError>(no_such_file));
  EXPECT_THAT([&] { read_bytes(missing); }, ThrowsMessage<cofferly::FileError>(no_such_file));
  // A directory can be opened, so the failure comes from the read and the message says "cannot
  // read" instead of "cannot open".
  EXPECT_THAT([&] { read_bytes(dir.path()); },
              ThrowsMessage<cofferly::FileError>("cannot read \"" + dir.path().string() + "\": Is a directory"));
  // Checks the structured fields as well as the message; the throw itself is already asserted
  // above.
  try {
    read_text(missing);
  } catch (const cofferly::FileError& failure) {
    EXPECT_EQ(failure.path(), missing);
    EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory);
  }
}

TEST(ReplaceFile, CreatesOrReplacesAndLeavesNoTemporaryFile) {
  coretest::TempDir dir;
  // Writing a long version and then a short one shows the old file is replaced and not overwritten
  // in place, which would leave " version, rather long" after "second".
  replace_file(dir / "out", "first version, rather long");
  EXPECT_EQ(coretest::read_file(dir / "out"), "first version, rather long");
  replace_file(dir / "out", "second");
  EXPECT_EQ(coretest::read_file(dir / "out"), "second");
  replace_file(dir / "out", "");
  EXPECT_EQ(coretest::read_file(dir / "out"), "");
  // A single entry proves that no temporary file stays behind after any of the three replacements.
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"out"}));
}

// Masks with perms::all to drop set-user-ID, set-group-ID and sticky bits, so only the nine rwx
// bits are compared.
fs::perms permissions_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::all;
}

TEST(ReplaceFile, NewFileGetsTheAskedPermissionsOrTheUmaskDefault) {
  coretest::TempDir dir;
  // Fixing the mask at 022 makes the default mode predictable. It is restored right after the two
  // writes so that later tests see the process's earlier mask.
  const mode_t previous = umask(022);
  replace_file(dir / "plain", "x");
  // kOwnerOnly must give 0600 whatever the mask is.
  replace_file(dir / "secret", "x", kOwnerOnly);
  umask(previous);
  EXPECT_EQ(permissions_of(dir / "plain"), static_cast<fs::perms>(0644));
  EXPECT_EQ(permissions_of(dir / "secret"), static_cast<fs::perms>(0600));
}

TEST(ReplaceFile, ReplacementKeepsTheModeOfTheFileItReplaces) {
  coretest::TempDir dir;
  coretest::write_file(dir / "out", "earlier");
  // 0640 cannot come from the umask default of 0644, so finding it afterwards shows the mode was
  // taken from the file being replaced.
  fs::permissions(dir / "out", static_cast<fs::perms>(0640));
  replace_file(dir / "out", "later");
  EXPECT_EQ(permissions_of(dir / "out"), static_cast<fs::perms>(0640));
  // An explicit kOwnerOnly overrides the kept mode.
  replace_file(dir / "out", "secret", kOwnerOnly);
  EXPECT_EQ(permissions_of(dir / "out"), static_cast<fs::perms>(0600));
}

TEST(ReplaceFile, FailureInAMissingDirectoryNamesThePathAndCreatesNothing) {
  coretest::TempDir dir;
  const auto target = dir / "no_such_dir" / "out";
  EXPECT_THAT([&] { replace_file(target, "content"); },
              ThrowsMessage<cofferly::FileError>(
                  "cannot write \"" + target.string() + "\": No such file or directory"));
  // An empty listing means that neither the missing directory nor a staging file was created.
  EXPECT_THAT(dir.entries(), IsEmpty());
}

TEST(ReplaceFile, ADirectoryAtThePathIsLeftAsItWas) {
  coretest::TempDir dir;
  fs::create_directory(dir / "out");
  coretest::write_file(dir / "out" / "kept", "earlier");
  // replace_file must fail rather than replace a directory, and the directory's contents must stay
  // untouched.
  EXPECT_THROW(replace_file(dir / "out", "content"), cofferly::FileError);
  EXPECT_EQ(coretest::read_file(dir / "out" / "kept"), "earlier");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"out"}));
}

TEST(FileReplacement, AppendsPiecesAndReplacesOnlyOnCommit) {
  coretest::TempDir dir;
  coretest::write_file(dir / "out", "earlier");
  {
    FileReplacement replacement(dir / "out");
    replacement.write("new ");
    replacement.write("content");
    // Until commit() runs, the target still holds its earlier content.
    EXPECT_EQ(coretest::read_file(dir / "out"), "earlier");
    replacement.commit();
  }
  EXPECT_EQ(coretest::read_file(dir / "out"), "new content");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"out"}));
}

TEST(FileReplacement, AbandonedReplacementLeavesTheEarlierFileAndNoTemporary) {
  coretest::TempDir dir;
  coretest::write_file(dir / "out", "earlier");
  {
    FileReplacement replacement(dir / "out");
    replacement.write("half of the new cont");
  }
  EXPECT_EQ(coretest::read_file(dir / "out"), "earlier");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"out"}));
}

// Where the file system has no unnamed files, new content sits under a
// name of its own, which only its owner may read and which SIGINT and
// SIGTERM remove before they end the process.
TEST(StagingFile, ANamedOneIsPrivateAndGoneAfterSigintOrSigterm) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    coretest::TempDir dir;
    // The pipe makes the parent wait until the child has created and written its staging file, so
    // the listing is not taken too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      const auto staging = detail::StagingFile::create_named_in(dir.path());
      const bool written = staging && ::write(staging->fd(), "plaintext", 9) == 9;
      // The child leaves with _exit so it never returns into the test framework's code.
      if (!written || ::write(ready[1], "!", 1) != 1) ::_exit(1);
      // Keeps the child alive, and the staging file open, until the signal arrives.
      for (;;) ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const std::set<std::string> entries = dir.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_THAT(*entries.begin(), ::testing::StartsWith(".cofferly-"));
    EXPECT_EQ(permissions_of(dir / *entries.begin()), static_cast<fs::perms>(0600));

    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Requiring death by this very signal, and not a normal exit, shows that the cleanup still
    // lets the signal end the process.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_THAT(dir.entries(), IsEmpty());
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

TEST(StagingFile, ANamedOneReplacesTheTargetInOneStep) {
  coretest::TempDir dir;
  coretest::write_file(dir / "out", "old");
  // create_named_in returns a value that tests false on failure, so it is checked before use.
  auto staging = detail::StagingFile::create_named_in(dir.path());
  ASSERT_TRUE(staging);
  ASSERT_EQ(::write(staging->fd(), "new", 3), 3);
  EXPECT_TRUE(staging->move_to(dir / "out"));
  // Destroying the staging object after the move must neither remove the target nor leave the
  // staging name behind.
  staging.reset();
  EXPECT_EQ(coretest::read_file(dir / "out"), "new");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"out"}));
}

}  // namespace
}  // namespace cofferly::file_io
