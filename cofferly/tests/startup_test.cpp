// Loading the library: once per process, its one log record, and its public
// names.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <type_traits>

#include "cofferly/cofferly.hpp"
#include "program_runner.hpp"

namespace {

using clitest::RunResult;
using clitest::ScratchDirectory;
using ::testing::IsEmpty;

// Each public name is the module's own operation or class, not a copy.
constexpr bool same_entity(auto* name, auto* original) { return name == original; }
static_assert(same_entity(&cofferly::b64e, &cofferly::utilities::b64e));
static_assert(same_entity(&cofferly::b64d, &cofferly::utilities::b64d));
static_assert(same_entity(&cofferly::utc_now_iso, &cofferly::utilities::utc_now_iso));
static_assert(same_entity(&cofferly::parse_iso, &cofferly::utilities::parse_iso));
static_assert(std::is_same_v<cofferly::KeyInfo, cofferly::keymanager::KeyInfo>);
static_assert(std::is_same_v<cofferly::KeyManager, cofferly::keymanager::KeyManager>);
static_assert(std::is_same_v<cofferly::FileEncryptor, cofferly::encryption::FileEncryptor>);
static_assert(same_entity(&cofferly::generate_keyfile, &cofferly::command::generate_keyfile));
static_assert(same_entity(&cofferly::encrypt_file, &cofferly::command::encrypt_file));
static_assert(same_entity(&cofferly::decrypt_file, &cofferly::command::decrypt_file));

RunResult run_host(const std::string& mode) {
  ScratchDirectory directory;
  return directory.run(COFFERLY_STARTUP_HOST, {mode});
}

TEST(Startup, SaysNothingUnlessTheHostLetsInfoThrough) {
  const RunResult run = run_host("plain");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, IsEmpty());
  EXPECT_THAT(run.err, IsEmpty());
}

TEST(Startup, WritesItsRecordOnceThroughTheDefaultConsoleHandler) {
  const RunResult run = run_host("info");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, IsEmpty());
  EXPECT_EQ(run.err, "INFO:root:Welcom Cofferly!\n");
}

TEST(Startup, WritesItsRecordOnceToTheHostsOwnRootHandler) {
  const RunResult run = run_host("handler");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "root|INFO|Welcom Cofferly!\n"
            "cofferly.host|WARNING|passed on to the root\n"
            "handlers of cofferly: 1\n");
  EXPECT_THAT(run.err, IsEmpty());
}

}  // namespace
