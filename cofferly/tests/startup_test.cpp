// Loading the library: once per process, before anything else of it runs,
// its one log record, and its public names.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <type_traits>

#include "cofferly/cofferly.hpp"
#include "program_runner.hpp"
#include "public_entry_points.hpp"

namespace {

using clitest::RunResult;
using clitest::ScratchDirectory;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Each public name is the module's own operation or class, not a copy.
constexpr bool same_entity(auto* name, auto* original) { return name == original; }
// These checks run at compile time. same_entity compares addresses, so an alias made as a separate
// wrapper function would have a different address and fail the build. Types have no address, so
// they are compared with is_same_v.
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

// The record as the host's own root handler formats it, name|LEVEL|message with a newline. The
// default console handler writes the same record as "INFO:root:..." on standard error instead.
constexpr const char* kRecord = "root|INFO|Welcom Cofferly!\n";

// Each run gets a new ScratchDirectory, so files written by one run cannot be seen by the next.
RunResult run_host(const std::vector<std::string>& arguments) {
  ScratchDirectory directory;
  return directory.run(COFFERLY_STARTUP_HOST, arguments);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // getline drops each '\n', and a final newline adds no empty line, so "a\nb\n" gives {"a", "b"}.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(Startup, SaysNothingUnlessTheHostLetsInfoThrough) {
  // "plain" makes the host let no info record through, so the repeated calls and ensure_started
  // must print nothing to either stream.
  const RunResult run = run_host({"plain", "cofferly::keymanager::KeyManager::generate_keyinfo",
                                  "cofferly::keymanager::KeyManager::generate_keyinfo", "ensure_started"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, IsEmpty());
  EXPECT_THAT(run.err, IsEmpty());
}

TEST(Startup, WritesItsRecordOnceThroughTheDefaultConsoleHandler) {
  // With "info" the same calls must give exactly one record on standard error, in the console
  // format, however many entry points are called.
  const RunResult run = run_host({"info", "cofferly::keymanager::KeyManager::generate_keyinfo",
                                  "cofferly::keymanager::KeyManager::generate_keyinfo", "ensure_started"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, IsEmpty());
  EXPECT_EQ(run.err, "INFO:root:Welcom Cofferly!\n");
}

TEST(Startup, AKeyInfoBuiltFirstStartsTheLibrary) {
  const std::string keyinfo_json =
      R"({"salt": "c2FsdHNhbHRzYWx0c2FsdA==", "iterations": 1000, "dklen": 32, "prf": "PBKDF2-HMAC-SHA256"})"
      "\n";
  // Building a KeyInfo as the first call must write the record as well as the KeyInfo JSON on
  // standard output.
  const RunResult through_console = run_host({"info", "cofferly::keymanager::KeyInfo"});
  EXPECT_EQ(through_console.status, 0);
  EXPECT_EQ(through_console.out, keyinfo_json);
  EXPECT_EQ(through_console.err, "INFO:root:Welcom Cofferly!\n");

  const RunResult through_handler = run_host({"handler", "cofferly::keymanager::KeyInfo"});
  // The order "calling", then the record, then the JSON shows the record is written before the
  // KeyInfo does its own work.
  EXPECT_EQ(through_handler.out, "calling cofferly::keymanager::KeyInfo\n" + std::string(kRecord) + keyinfo_json);
}

TEST(Startup, WritesItsRecordOnceToTheHostsOwnRootHandler) {
  // "log-below-cofferly" logs under cofferly.host. The expected output shows that the warning
  // reaches the root handler and that the host then counts one handler on "cofferly".
  const RunResult run = run_host({"handler", "cofferly::keymanager::KeyManager::generate_keyinfo",
                                  "cofferly::keymanager::KeyManager::generate_keyinfo", "ensure_started",
                                  "log-below-cofferly"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "calling cofferly::keymanager::KeyManager::generate_keyinfo\n"
            "root|INFO|Welcom Cofferly!\n"
            "calling cofferly::keymanager::KeyManager::generate_keyinfo\n"
            "calling ensure_started\n"
            "calling log-below-cofferly\n"
            "cofferly.host|WARNING|passed on to the root\n"
            "handlers of cofferly: 1\n");
  EXPECT_THAT(run.err, IsEmpty());
}

// Every function and type that the public modules declare is one of the
// host's entries, and each of them, called first, starts the library before
// it does anything else.
TEST(Startup, EveryPublicEntryPointStartsTheLibraryFirst) {
  // A map with counts, not a set: an overloaded name is counted once per declaration, so the host
  // must list it as often.
  std::map<std::string, int> declared;
  for (const char* module : {"utilities", "keymanager", "encryption", "command", "cli"}) {
    std::ifstream header(std::string(COFFERLY_PUBLIC_HEADERS) + "/" + module + ".hpp");
    ASSERT_TRUE(header) << module;
    const std::string text{std::istreambuf_iterator<char>(header), {}};
    for (const std::string& name : starttest::public_entry_points(text)) ++declared[name];
  }
  // A lower bound, so that a parser returning too few names cannot make the comparison below pass
  // trivially.
  ASSERT_GT(declared.size(), 20u);

  std::map<std::string, int> known;
  const std::vector<std::string> entries = lines_of(run_host({"--list"}).out);
  // Entries may carry a parenthesised suffix, which is cut at '('. An entry without '(' is kept
  // whole, since substr(0, npos) takes all of it.
  for (const std::string& entry : entries) ++known[entry.substr(0, entry.find('('))];
  EXPECT_EQ(known, declared) << "a public entry point that the start-up host does not call: "
                                "add it to library_entries() in startup_host.cpp";

  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry);
    // Each entry runs alone in a new host, so it is the first call into the library. Its "calling"
    // line must be followed directly by the record, and the record must appear exactly once.
    const RunResult run = run_host({"handler", entry});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("calling " + entry + "\n" + kRecord));
    EXPECT_EQ(count_of(run.out, kRecord), 1u);
  }
}

TEST(Startup, ReadsTheEntryPointsOfAHeader) {
  const std::string header = R"(#pragma once
// A comment with a fake(declaration);
#include "x.hpp"
namespace cofferly::sample {
inline constexpr const char* kName = "text(with) {braces}";
struct Record {
  int value = 1;
  [[no_unique_address]] Guard started = {};
  bool operator==(const Record&) const = default;
};
class COFFERLY_API Holder {
 public:
  Holder() = delete;
  static int make(int a,
                  int b);
  int get() const { return 1; }
};
class Error : public std::runtime_error {
 public:
  Error(int status) : std::runtime_error("x"), status_(status) {}
 private:
  void (*callback)(int) = nullptr;
  int status_;
};
COFFERLY_API int run(int argc, const char* const* argv);
void overloaded(int);
void overloaded(double);
}  // namespace cofferly::sample
)";
  // Kept are the types, the static Holder::make split over two lines, and each free function, with
  // overloads once per declaration. Left out are the comment, the include, the string constant,
  // fields, the function-pointer member, deleted and defaulted members, the inline get and the
  // constructor of Error.
  EXPECT_EQ(starttest::public_entry_points(header),
            (std::vector<std::string>{"cofferly::sample::Record", "cofferly::sample::Holder::make",
                                      "cofferly::sample::Error", "cofferly::sample::run",
                                      "cofferly::sample::overloaded", "cofferly::sample::overloaded"}));
}

// A host that does not catch the exit request of decrypt_file ends the way
// the program `cofferly` does, with its output flushed; any other uncaught
// failure still aborts.
TEST(Startup, AnUncaughtExitRequestEndsTheHostWithItsStatus) {
  ScratchDirectory directory;
  // The line written before the failure must be present, so the exit flushes standard output.
  // Status 1 and no plain.txt show that a failed decryption ends the process without leaving an
  // output file.
  const RunResult run = directory.run(COFFERLY_UNCAUGHT_EXIT_REQUEST_HOST, {"exit-request"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, StartsWith("host output before the failure\nError decrypting file: "));
  EXPECT_FALSE(std::filesystem::exists(directory.work() / "plain.txt"));

  const RunResult other = directory.run(COFFERLY_UNCAUGHT_EXIT_REQUEST_HOST, {"other"});
  // A failure the library does not turn into an exit request must not end with a status of its
  // own; the check expects -1 here.
  EXPECT_EQ(other.status, -1) << "not ended by a signal";
  EXPECT_THAT(other.err, ::testing::HasSubstr("a failure of the host's own"));
}

}  // namespace
