#include "cofferly/file_io.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "test_support.hpp"

namespace cofferly::file_io {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::ThrowsMessage;

namespace fs = std::filesystem;

TEST(ReadWholeFile, GivesEveryByteAsWritten) {
  coretest::TempDir dir;
  const std::string content("text\0with\r\nnul and \xff bytes", 26);
  coretest::write_file(dir / "file", content);
  EXPECT_EQ(read_text(dir / "file"), content);
  EXPECT_EQ(coretest::text_of(read_bytes(dir / "file")), content);
  coretest::write_file(dir / "empty", "");
  EXPECT_EQ(read_text(dir / "empty"), "");
  EXPECT_THAT(read_bytes(dir / "empty"), IsEmpty());
}

TEST(ReadWholeFile, MissingFileOrDirectoryFailsNamingThePath) {
  coretest::TempDir dir;
  const auto missing = dir / "absent";
  EXPECT_THAT([&] { read_text(missing); },
              ThrowsMessage<std::runtime_error>(HasSubstr(missing.string())));
  EXPECT_THAT([&] { read_bytes(missing); },
              ThrowsMessage<std::runtime_error>(HasSubstr(missing.string())));
  EXPECT_THAT([&] { read_bytes(dir.path()); },
              ThrowsMessage<std::runtime_error>(HasSubstr(dir.path().string())));
}

TEST(ReplaceFile, CreatesOrReplacesAndLeavesNoTemporaryFile) {
  coretest::TempDir dir;
  replace_file(dir / "out", "first version, rather long");
  EXPECT_EQ(coretest::read_file(dir / "out"), "first version, rather long");
  replace_file(dir / "out", "second");
  EXPECT_EQ(coretest::read_file(dir / "out"), "second");
  replace_file(dir / "out", "");
  EXPECT_EQ(coretest::read_file(dir / "out"), "");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"out"}));
}

fs::perms permissions_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::all;
}

TEST(ReplaceFile, NewFileGetsTheAskedPermissionsOrTheUmaskDefault) {
  coretest::TempDir dir;
  const mode_t previous = umask(022);
  replace_file(dir / "plain", "x");
  replace_file(dir / "secret", "x", kOwnerOnly);
  umask(previous);
  EXPECT_EQ(permissions_of(dir / "plain"), static_cast<fs::perms>(0644));
  EXPECT_EQ(permissions_of(dir / "secret"), static_cast<fs::perms>(0600));
}

TEST(ReplaceFile, ReplacementKeepsTheModeOfTheFileItReplaces) {
  coretest::TempDir dir;
  coretest::write_file(dir / "out", "earlier");
  fs::permissions(dir / "out", static_cast<fs::perms>(0640));
  replace_file(dir / "out", "later");
  EXPECT_EQ(permissions_of(dir / "out"), static_cast<fs::perms>(0640));
  replace_file(dir / "out", "secret", kOwnerOnly);
  EXPECT_EQ(permissions_of(dir / "out"), static_cast<fs::perms>(0600));
}

TEST(ReplaceFile, FailureInAMissingDirectoryNamesThePathAndCreatesNothing) {
  coretest::TempDir dir;
  const auto target = dir / "no_such_dir" / "out";
  EXPECT_THAT([&] { replace_file(target, "content"); },
              ThrowsMessage<std::runtime_error>(HasSubstr(target.string())));
  EXPECT_THAT(dir.entries(), IsEmpty());
}

// The new file is complete before the rename fails: the earlier entry at
// the path must survive and the new file must not be left behind.
TEST(ReplaceFile, FailedRenameKeepsWhatWasThereAndCleansUp) {
  coretest::TempDir dir;
  fs::create_directory(dir / "out");
  coretest::write_file(dir / "out" / "kept", "earlier");
  EXPECT_THROW(replace_file(dir / "out", "content"), std::runtime_error);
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

}  // namespace
}  // namespace cofferly::file_io
