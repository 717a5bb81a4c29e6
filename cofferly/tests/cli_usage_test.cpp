// The command line's parsing and its own checks, run as a user runs it: help,
// usage errors, the "Error: " checks of "encrypt", and the exit statuses.
// None of these runs gets as far as writing a file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program_runner.hpp"

namespace {

using clitest::RunResult;
using clitest::ScratchDirectory;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Matcher;
using ::testing::Not;
using ::testing::StartsWith;

// The program under test, named by the COFFERLY_PROGRAM macro and passed to ScratchDirectory::run
// for every row.
const char* const kProgram = COFFERLY_PROGRAM;

// One row of the table: the arguments after the program name, the exit status, and matchers for
// standard output and standard error. A plain string literal in a row converts to an equality
// matcher, and the "Error: " rows rely on that to demand the whole text.
struct Case {
  std::vector<std::string> arguments;
  int status;
  Matcher<const std::string&> out;
  Matcher<const std::string&> err;
};

// Matches the top-level help by fragments, so the help may gain lines without breaking the rows.
// The runs of spaces inside the command lines are part of each fragment, so changing the column
// alignment breaks all four rows that use this matcher.
Matcher<const std::string&> top_level_help() {
  return AllOf(HasSubstr("Usage: cofferly [OPTIONS] [SUBCOMMAND]"), HasSubstr("Available commands:"),
               HasSubstr("generate-keyfile            Generate keyfile from password"),
               HasSubstr("encrypt                     Encrypt file with keyfile or master key"),
               HasSubstr("decrypt"));
}

// The usage line of the command concerned, then one line with the message.
Matcher<const std::string&> usage_error(const std::string& usage, const std::string& message) {
  // Pins only a fragment of the message, for rows whose wording around the named option or group
  // may vary. The message must still follow the usage line after exactly one line break and the
  // "cofferly: error: " prefix, and the text must end with a line break.
  return AllOf(StartsWith(usage + "\ncofferly: error: "), HasSubstr(message), EndsWith("\n"));
}

// The same, with the whole message.
Matcher<const std::string&> exact_usage_error(const std::string& usage, const std::string& message) {
  // Used where the whole text is fixed. For example, the usage "Usage: cofferly encrypt [OPTIONS]"
  // with the message "unknown option --bogus" must give exactly "Usage: cofferly encrypt
  // [OPTIONS]\ncofferly: error: unknown option --bogus\n".
  return ::testing::Eq(usage + "\ncofferly: error: " + message + "\n");
}

// The rows fall into three groups by status. Status 0, or 1 with no arguments, puts help on
// standard output. Status 2 is a usage error on standard error. Status 1 with one "Error: " line
// on standard output comes from the checks encrypt makes after parsing. Each row runs on its own,
// so the order of rows carries no meaning.
TEST(CommandLine, ParsesPrintsHelpAndRefusesAsTheTableSays) {
  // These usage lines serve twice: the help rows match them as fragments, and the error rows need
  // them as the first line of standard error.
  const std::string encrypt_usage = "Usage: cofferly encrypt [OPTIONS]";
  const std::string decrypt_usage = "Usage: cofferly decrypt [OPTIONS]";
  const std::string generate_usage = "Usage: cofferly generate-keyfile [OPTIONS]";
  // Rows that name files such as "a", "b" or "k.json" never create them; the final check on the
  // directory shows that no run got far enough to write output.
  const std::vector<Case> cases = {
      // No arguments at all: help, but status 1.
      {{}, 1, top_level_help(), IsEmpty()},
      {{"--help"}, 0, top_level_help(), IsEmpty()},
      {{"-h"}, 0, top_level_help(), IsEmpty()},
      {{"--"}, 0, top_level_help(), IsEmpty()},
      {{"generate-keyfile", "--help"}, 0,
       AllOf(HasSubstr(generate_usage), HasSubstr("--password TEXT REQUIRED    Password to generate keyfile"),
             HasSubstr("--output TEXT REQUIRED      Output keyfile path"),
             HasSubstr("PBKDF2 iterations (default: 200000)")),
       IsEmpty()},
      {{"encrypt", "--help"}, 0,
       AllOf(HasSubstr(encrypt_usage), HasSubstr("Input file to encrypt"),
             HasSubstr("Output encrypted file path"),
             HasSubstr("Password for keyfile (required when using --keyfile)"),
             HasSubstr("[Exactly 1 of the following options is required]"),
             HasSubstr("--keyfile TEXT              Keyfile path"),
             HasSubstr("--master-key TEXT           Master key content in hex format")),
       IsEmpty()},
      {{"decrypt", "--help"}, 0,
       AllOf(HasSubstr(decrypt_usage), HasSubstr("Input encrypted file"),
             HasSubstr("Output decrypted file path"), HasSubstr("--keyfile TEXT REQUIRED"),
             HasSubstr("--password TEXT REQUIRED"),
             HasSubstr("[At most 1 of the following options are allowed]"),
             HasSubstr("Master key content in hex format"),
             HasSubstr("Master key file path (hex format)")),
       IsEmpty()},

      // Usage errors: status 2, nothing on standard output.
      {{"frobnicate"}, 2, IsEmpty(),
       usage_error("Usage: cofferly [OPTIONS] [SUBCOMMAND]", "frobnicate")},
      // Unknown options by name, before anything else that is wrong.
      {{"--verbose"}, 2, IsEmpty(),
       exact_usage_error("Usage: cofferly [OPTIONS] [SUBCOMMAND]", "unknown option --verbose")},
      {{"--bogus", "x"}, 2, IsEmpty(),
       exact_usage_error("Usage: cofferly [OPTIONS] [SUBCOMMAND]", "unknown option --bogus")},
      {{"encrypt", "--input", "a", "--bogus", "x"}, 2, IsEmpty(),
       exact_usage_error(encrypt_usage, "unknown option --bogus")},
      {{"decrypt", "--bogus=x"}, 2, IsEmpty(), exact_usage_error(decrypt_usage, "unknown option --bogus")},
      // A secret never shows in a message, not even for an option that
      // does not belong there.
      {{"--password", "hunter2", "--master-key=hunter3"}, 2, IsEmpty(),
       exact_usage_error("Usage: cofferly [OPTIONS] [SUBCOMMAND]", "unknown option --password")},
      {{"generate-keyfile", "--output", "k", "--password", "hunter2", "hunter3"}, 2, IsEmpty(),
       AllOf(StartsWith(generate_usage), Not(HasSubstr("hunter2")), HasSubstr("hunter3"))},
      // All missing required options in one message.
      {{"encrypt"}, 2, IsEmpty(),
       exact_usage_error(encrypt_usage,
                         "missing required options: --input, --output, one of [--keyfile, --master-key]")},
      {{"decrypt"}, 2, IsEmpty(),
       exact_usage_error(decrypt_usage, "missing required options: --input, --output, --keyfile, --password")},
      {{"encrypt", "--input", "a", "--output", "b"}, 2, IsEmpty(),
       exact_usage_error(encrypt_usage, "missing required options: one of [--keyfile, --master-key]")},
      {{"encrypt", "--input", "a", "--output", "b", "--keyfile", "k", "--master-key", "00"}, 2,
       IsEmpty(), usage_error(encrypt_usage, "[--keyfile,--master-key]")},
      {{"encrypt", "--inp", "a", "--output", "b", "--master-key", "00"}, 2, IsEmpty(),
       exact_usage_error(encrypt_usage, "unknown option --inp")},
      {{"encrypt", "--input", "a", "--output", "b", "--master-key"}, 2, IsEmpty(),
       usage_error(encrypt_usage, "--master-key")},
      {{"decrypt", "--input", "a", "--output", "b", "--master-key-content", "00"}, 2, IsEmpty(),
       exact_usage_error(decrypt_usage, "missing required options: --keyfile, --password")},
      {{"decrypt", "--input", "a", "--output", "b", "--keyfile", "k", "--password", "p",
        "--master-key-content", "00", "--master-key-file", "m"},
       2, IsEmpty(), usage_error(decrypt_usage, "[--master-key-content,--master-key-file]")},
      // Given with empty values, both still count as given.
      {{"decrypt", "--input", "a", "--output", "b", "--keyfile", "k", "--password", "p",
        "--master-key-content=", "--master-key-file="},
       2, IsEmpty(), usage_error(decrypt_usage, "[--master-key-content,--master-key-file]")},
      {{"generate-keyfile", "--password", "p"}, 2, IsEmpty(),
       exact_usage_error(generate_usage, "missing required options: --output")},
      {{"generate-keyfile", "--password", "p", "--output", "k", "--iterations", "many"}, 2, IsEmpty(),
       usage_error(generate_usage, "--iterations")},
      {{"generate-keyfile", "--password", "p", "--output", "k", "--iterations", "1e3"}, 2, IsEmpty(),
       usage_error(generate_usage, "--iterations")},
      // Out of range: refused rather than quietly clamped.
      {{"generate-keyfile", "--password", "p", "--output", "k", "--iterations",
        "99999999999999999999"},
       2, IsEmpty(), usage_error(generate_usage, "--iterations")},

      // The checks of "encrypt": one "Error: " line on standard output, status 1.
      {{"encrypt", "--input", "a", "--output", "b", "--keyfile", "k.json"}, 1,
       "Error: --password is required when using --keyfile\n", IsEmpty()},
      {{"encrypt", "--input", "a", "--output", "b", "--keyfile", "k.json", "--password", ""}, 1,
       "Error: --password is required when using --keyfile\n", IsEmpty()},
      {{"encrypt", "--input", "a", "--output", "b", "--master-key", ""}, 1,
       "Error: --keyfile is required when not using --master-key\n", IsEmpty()},
      // "--name=" is the option with an empty value; it must not take the
      // next argument as its value.
      {{"encrypt", "--input", "a", "--output", "b", "--master-key="}, 1,
       "Error: --keyfile is required when not using --master-key\n", IsEmpty()},
      {{"encrypt", "--input", "a", "--output", "b", "--keyfile=", "--password", "pw"}, 1,
       "Error: --keyfile is required when not using --master-key\n", IsEmpty()},
      {{"encrypt", "--keyfile=k.json", "--input", "a", "--output", "b", "--password="}, 1,
       "Error: --password is required when using --keyfile\n", IsEmpty()},
  };

  // Each row gets its own run and its own checks, so one failing row does not hide the others.
  for (const Case& test_case : cases) {
    // The "cofferly " prefix makes a failure report show the command line as a user would type it.
    SCOPED_TRACE("cofferly " + ::testing::PrintToString(test_case.arguments));
    // Built inside the loop, so every row starts in an empty working directory and a file left by
    // one row cannot affect the next.
    ScratchDirectory directory;
    // The run happens inside the scratch directory, so relative names such as "b" or "k" would
    // land where the final check looks.
    const RunResult run = directory.run(kProgram, test_case.arguments);
    // The status is checked separately from the streams, so a row with the right text but the
    // wrong exit code still fails.
    EXPECT_EQ(run.status, test_case.status);
    EXPECT_THAT(run.out, test_case.out);
    EXPECT_THAT(run.err, test_case.err);
    // Every row, the help and "Error: " rows included, must leave the working directory empty,
    // even those that name an output file such as "b" or "k".
    EXPECT_THAT(clitest::entries_of(directory.work()), IsEmpty());
  }
}

}  // namespace
