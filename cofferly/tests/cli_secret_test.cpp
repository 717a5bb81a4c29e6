// No copy of a password or master key outlives its use in a command-line
// run: a host runs the command line in-process and then searches its own
// memory for them.

#include <gtest/gtest.h>

#include "program_runner.hpp"

namespace {

using clitest::read_file;
using clitest::RunResult;
using clitest::ScratchDirectory;
using clitest::write_file;

const char* const kProgram = COFFERLY_PROGRAM;
const char* const kHost = COFFERLY_SECRET_RESIDUE_HOST;
const std::string kPassword = "a password long enough to search for";

// AddressSanitizer keeps freed blocks away from reuse and stops any read of
// them, so the host cannot search its memory in that build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryCanBeSearched = false;
#else
constexpr bool kMemoryCanBeSearched = true;
#endif

class SecretResidue : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kMemoryCanBeSearched) GTEST_SKIP() << "a build with AddressSanitizer cannot search freed memory";
    write_file(directory_.work() / "model.bin", std::string(100000, 'm'));
    ASSERT_EQ(run(kProgram, {"generate-keyfile", "--password", kPassword, "--output", "k.json",
                             "--iterations", "1000"})
                  .status,
              0);
    key_hex_ = read_file(directory_.work() / "master_key.txt");
    ASSERT_EQ(run(kProgram, {"encrypt", "--input", "model.bin", "--output", "model.enc", "--keyfile",
                             "k.json", "--password", kPassword})
                  .status,
              0);
  }

  RunResult run(const char* program, const std::vector<std::string>& arguments) const {
    return directory_.run(program, arguments);
  }

  ScratchDirectory directory_;
  std::string key_hex_;
};

TEST_F(SecretResidue, TheSearchFindsCopiesLeftUnwiped) {
  EXPECT_EQ(run(kHost, {"leak", kPassword, key_hex_}).out, "searched\npassword found\nkey found\n");
}

TEST_F(SecretResidue, NoneAfterACommand) {
  struct Case {
    std::string secret_text;  // the password, or the master key's hex text
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {kPassword,
       {"decrypt", "--input", "model.enc", "--output", "out.bin", "--keyfile", "k.json", "--password",
        kPassword}},
      {kPassword,
       {"encrypt", "--input", "model.bin", "--output", "again.enc", "--keyfile", "k.json",
        "--password=" + kPassword}},
      {key_hex_, {"encrypt", "--input", "model.bin", "--output", "again.enc", "--master-key", key_hex_}},
      {key_hex_,
       {"decrypt", "--input", "model.enc", "--output", "out.bin", "--keyfile", "k.json", "--password",
        "unused", "--master-key-content", key_hex_}},
      {key_hex_,
       {"decrypt", "--input", "model.enc", "--output", "out.bin", "--keyfile", "k.json", "--password",
        "unused", "--master-key-file", "master_key.txt"}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(::testing::PrintToString(test_case.arguments));
    std::vector<std::string> arguments{"run", test_case.secret_text, key_hex_};
    arguments.insert(arguments.end(), test_case.arguments.begin(), test_case.arguments.end());
    const RunResult result = run(kHost, arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::size_t search = result.out.find("searched\n");
    ASSERT_NE(search, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(search), "searched\n");
  }
}

}  // namespace
