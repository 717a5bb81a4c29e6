// The three sub-commands run as a user runs them: the files they write, the
// lines they print, their failures, and the round trip back to the input.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "hex.hpp"
#include "json_text.hpp"
#include "cofferly/keymanager.hpp"
#include "program_runner.hpp"

namespace {

namespace fs = std::filesystem;
using clitest::entries_of;
using clitest::read_file;
using clitest::RunResult;
using clitest::ScratchDirectory;
using clitest::write_file;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The program under test, named by the COFFERLY_PROGRAM macro; every run goes through
// ScratchDirectory::run.
const char* const kProgram = COFFERLY_PROGRAM;
const std::string kPassword = "correct horse battery staple";

// Every byte value, then a long stretch that looks random.
std::string sample_plaintext() {
  // Builds 100256 bytes: all 256 byte values, so none is missed, then 100000 bytes from a linear
  // congruential step.
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  std::uint32_t state = 12345;
  for (int i = 0; i < 100000; ++i) {
    state = state * 1664525u + 1013904223u;
    // Only the top byte is kept, since the low bits of such a generator repeat after short
    // periods.
    bytes.push_back(static_cast<char>(state >> 24));
  }
  return bytes;
}

std::string to_upper(std::string text) {
  // Goes through unsigned char, since std::toupper on a negative char is undefined; the tests use
  // it to give keys in upper-case hex.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Whether `text` has the shape of `pattern`, where 'd' stands for any digit,
// 'x' for a lower-case hex digit, and every other character for itself.
bool has_shape(std::string_view text, std::string_view pattern) {
  // Lengths must match first. For example, "0a" fits "dx", but "0A" does not, since 'x' takes
  // lower case only.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool fits = pattern[i] == 'd'   ? (c >= '0' && c <= '9')
                      : pattern[i] == 'x' ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')
                                          : c == pattern[i];
    if (!fits) return false;
  }
  return true;
}

// fs::status follows symbolic links, so this is the mode of the file a link names.
fs::perms permissions_of(const fs::path& path) { return fs::status(path).permissions(); }

// Each test gets its own directory_. Relative paths in the arguments name files under work(),
// where the tests write inputs and read outputs.
class CommandsTest : public ::testing::Test {
 protected:
  // Returns the run's exit status, standard output and standard error, as status, out and err.
  RunResult cofferly(const std::vector<std::string>& arguments) const {
    return directory_.run(kProgram, arguments);
  }
  fs::path work(std::string_view name) const { return directory_.work() / name; }
  // Compares by name, so any file left beyond the expected ones shows up as an extra entry.
  std::set<std::string> work_entries() const { return entries_of(directory_.work()); }

  // A key file "k.json" and "master_key.txt" made by the program, with few
  // iterations so that the tests stay quick.
  void generate_keyfile() const {
    // Uses 1000 iterations in place of the default 200000, which the first test checks.
    const RunResult run = cofferly({"generate-keyfile", "--password", kPassword, "--output", "k.json",
                              "--iterations", "1000"});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // "model.bin" holding `plaintext`, encrypted by the program under the hex
  // `key` into "model.enc"; returns the package that file holds.
  cofferly::Json encrypt_sample(const std::string& key, const std::string& plaintext) const {
    // Writes the input, encrypts it under the hex key and parses the package, so that tests can
    // lay it out again.
    write_file(work("model.bin"), plaintext);
    const RunResult run =
        cofferly({"encrypt", "--input", "model.bin", "--output", "model.enc", "--master-key", key});
    // EXPECT, not ASSERT: gtest's fatal assertions work only in functions that return void.
    EXPECT_EQ(run.status, 0) << run.err;
    return cofferly::json_text::parse(read_file(work("model.enc")));
  }

  ScratchDirectory directory_;
};

TEST_F(CommandsTest, GenerateKeyfileWritesTheKeyFileAndTheMasterKeyBesideIt) {
  // No --iterations is given here, so the default count is the one recorded.
  const RunResult run = cofferly({"generate-keyfile", "--password", kPassword, "--output", "k.json"});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "Keyfile saved to k.json\n"
            "Master key saved to master_key.txt\n"
            "IMPORTANT: Keep this file secure and do not share it\n");
  EXPECT_THAT(run.err, IsEmpty());
  // Exactly these two names, so no staging file is left beside them.
  EXPECT_EQ(work_entries(), (std::set<std::string>{"k.json", "master_key.txt"}));

  // Indented, no line feed at the end: 183 characters for the defaults, 176
  // when the time stamp has no fraction.
  const std::string text = read_file(work("k.json"));
  // Parsed so that its members and their order can be checked.
  const cofferly::Json keyfile = cofferly::json_text::parse(text);
  ASSERT_TRUE(keyfile.is_object());
  ASSERT_EQ(keyfile.size(), 2u);
  // keyinfo comes first, and its value is JSON text held inside a JSON string, as the escaped
  // quotes in the prefix below show.
  EXPECT_EQ(keyfile.begin().key(), "keyinfo");
  ASSERT_TRUE(keyfile["keyinfo"].is_string());
  const std::string created_at = keyfile["created_at"].get<std::string>();
  // Both shapes pass, since the time stamp drops its fraction when the microseconds are zero.
  EXPECT_TRUE(has_shape(created_at, "dddd-dd-ddTdd:dd:dd.dddddd+00:00") ||
              has_shape(created_at, "dddd-dd-ddTdd:dd:dd+00:00"))
      << created_at;
  EXPECT_EQ(text.size(), created_at.find('.') != std::string::npos ? 183u : 176u) << text;
  EXPECT_THAT(text, StartsWith("{\n  \"keyinfo\": \"{\\\"salt\\\": \\\""));
  EXPECT_THAT(text, ::testing::EndsWith("+00:00\"\n}"));

  const auto keyinfo = cofferly::keymanager::KeyInfo::from_json(keyfile["keyinfo"].get<std::string>());
  EXPECT_EQ(keyinfo.iterations(), 200000);
  const std::string master_key = read_file(work("master_key.txt"));
  // 64 lower-case hex digits: a 32-byte key.
  EXPECT_TRUE(has_shape(master_key, std::string(64, 'x'))) << master_key;
  // The saved key must equal the key derived again from the password and the recorded keyinfo.
  EXPECT_EQ(master_key, cofferly::hex::encode(cofferly::keymanager::KeyManager::derive_key(kPassword, keyinfo)));
  // Only the owner may read or write the file: mode 0600.
  EXPECT_EQ(permissions_of(work("master_key.txt")), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CommandsTest, GenerateKeyfilePutsTheMasterKeyInTheKeyFilesDirectory) {
  fs::create_directories(work("keys"));
  fs::create_directories(work("a"));
  const std::string absolute = (directory_.work() / "keys" / "abs.json").string();
  struct Case {
    std::string output;
    std::string master_key_path;
  };
  // The printed master key path keeps the key file's directory part, dropping "." parts and
  // doubled slashes but keeping "..". For example, "a/../k.json" gives "a/../master_key.txt".
  const std::vector<Case> cases = {
      {"k.json", "master_key.txt"},
      {"./k.json", "master_key.txt"},
      {"keys/k.json", "keys/master_key.txt"},
      {"keys//k.json", "keys/master_key.txt"},
      {"./keys/./k.json", "keys/master_key.txt"},
      {"a/../k.json", "a/../master_key.txt"},
      {"../k.json", "../master_key.txt"},
      {absolute, (directory_.work() / "keys" / "master_key.txt").string()},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.output);
    // Removing the old key first makes the 64-byte check below prove that this run wrote the file.
    fs::remove(work(test_case.master_key_path));
    const RunResult run = cofferly({"generate-keyfile", "--password", kPassword, "--output",
                              test_case.output, "--iterations", "1000"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Keyfile saved to " + test_case.output + "\nMaster key saved to " +
                           test_case.master_key_path +
                           "\nIMPORTANT: Keep this file secure and do not share it\n");
    // The absolute case works with work() too, since joining an absolute path replaces the left
    // side.
    EXPECT_TRUE(fs::is_regular_file(work(test_case.output)));
    EXPECT_EQ(read_file(work(test_case.master_key_path)).size(), 64u);
  }
}

TEST_F(CommandsTest, GenerateKeyfileAgainReplacesBothFilesAndKeepsTheMasterKeyPrivate) {
  // A world-readable key left from before must end up both replaced and private.
  write_file(work("master_key.txt"), "an older key that anyone could read");
  fs::permissions(work("master_key.txt"), fs::perms(0644));
  generate_keyfile();
  const std::string first_keyfile = read_file(work("k.json"));
  const std::string first_key = read_file(work("master_key.txt"));
  EXPECT_EQ(permissions_of(work("master_key.txt")), fs::perms(0600));

  generate_keyfile();
  const std::string second_keyfile = read_file(work("k.json"));
  EXPECT_NE(second_keyfile.substr(0, 60), first_keyfile.substr(0, 60));  // another salt
  EXPECT_NE(read_file(work("master_key.txt")), first_key);
  EXPECT_EQ(permissions_of(work("master_key.txt")), fs::perms(0600));
  // Two runs that each replace both files leave no other names behind.
  EXPECT_EQ(work_entries(), (std::set<std::string>{"k.json", "master_key.txt"}));

  // The iteration count given is the one recorded and used again.
  const auto keyinfo = cofferly::keymanager::KeyInfo::from_json(
      cofferly::json_text::parse(second_keyfile)["keyinfo"].get<std::string>());
  EXPECT_EQ(keyinfo.iterations(), 1000);
}

TEST_F(CommandsTest, IterationsAreReadAsDecimalNumbers) {
  // "010" is ten, not octal eight, and a leading '+' is accepted.
  for (const auto& [given, recorded] : {std::pair{"010", 10}, std::pair{"+1000", 1000}}) {
    SCOPED_TRACE(given);
    const RunResult run = cofferly({"generate-keyfile", "--password", kPassword, "--output", "k.json",
                                    "--iterations", given});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto keyinfo = cofferly::keymanager::KeyInfo::from_json(
        cofferly::json_text::parse(read_file(work("k.json")))["keyinfo"].get<std::string>());
    EXPECT_EQ(keyinfo.iterations(), recorded);
  }
}

// Failures of the commands themselves: one report line on standard error,
// status 1, nothing on standard output and no file written or changed.
TEST_F(CommandsTest, FailedCommandsReportOneLineAndWriteNothing) {
  // Setup: a key file, a package made from it and an empty "keys" directory. before is taken only
  // after all of them exist.
  generate_keyfile();
  write_file(work("plain.txt"), "some plaintext");
  write_file(work("not-json.json"), "this is not JSON");
  write_file(work("nested.json"), R"({"keyinfo": {"salt": "AAAA", "iterations": 1000}})");
  ASSERT_EQ(cofferly({"encrypt", "--input", "plain.txt", "--output", "plain.enc", "--keyfile",
                      "k.json", "--password", kPassword})
                .status,
            0);
  fs::create_directories(work("keys"));
  const std::string key = read_file(work("master_key.txt"));
  const std::set<std::string> before = work_entries();

  struct Case {
    std::vector<std::string> arguments;
    std::string mentions;
  };
  // An empty mentions string matches any report, so those cases check only the status, the streams
  // and the files. "00112233" is four bytes, a length the cipher cannot take.
  const std::vector<Case> cases = {
      {{"generate-keyfile", "--password", "p", "--output", "missing/k.json", "--iterations", "1000"},
       "missing/k.json"},
      // The master key would overwrite the key file.
      {{"generate-keyfile", "--password", "p", "--output", "master_key.txt", "--iterations", "1000"},
       "master_key.txt"},
      {{"generate-keyfile", "--password", "p", "--output", "keys/master_key.txt"}, "master_key.txt"},
      {{"generate-keyfile", "--password", "p", "--output", "k2.json", "--iterations", "0"}, ""},
      {{"encrypt", "--input", "plain.txt", "--output", "out.enc", "--keyfile", "absent.json",
        "--password", "p"},
       "absent.json"},
      {{"encrypt", "--input", "plain.txt", "--output", "out.enc", "--keyfile", "not-json.json",
        "--password", "p"},
       "key file"},
      {{"encrypt", "--input", "plain.txt", "--output", "out.enc", "--keyfile", "nested.json",
        "--password", "p"},
       ""},
      {{"encrypt", "--input", "plain.txt", "--output", "out.enc", "--master-key", "abc"}, "hex"},
      // Neither hex nor a file: a mistyped path is told both.
      {{"encrypt", "--input", "plain.txt", "--output", "out.enc", "--master-key", "keys/mastr_key.txt"},
       "invalid hex text: 'k' at position 0 is not a hex digit (and no file of that name exists)"},
      {{"encrypt", "--input", "plain.txt", "--output", "out.enc", "--master-key", "00112233"}, ""},
      {{"encrypt", "--input", "plain.txt", "--output", "out.enc", "--master-key", "keys"}, "keys"},
      {{"encrypt", "--input", "absent.txt", "--output", "out.enc", "--master-key", key}, "absent.txt"},
      // An empty output path would leave no package behind a report of success.
      {{"encrypt", "--input", "plain.txt", "--output", "", "--master-key", key}, "output path"},
      {{"decrypt", "--input", "absent.enc", "--output", "out.txt", "--keyfile", "k.json",
        "--password", "wrong"},
       "absent.enc"},
      {{"decrypt", "--input", "plain.enc", "--output", "out.txt", "--keyfile", "k.json",
        "--password", "p", "--master-key-file", "absent-key.txt"},
       "absent-key.txt"},
      {{"decrypt", "--input", "plain.enc", "--output", "out.txt", "--keyfile", "k.json",
        "--password", "p", "--master-key-content", "xyz"},
       "hex"},
      {{"decrypt", "--input", "plain.enc", "--output", "missing/out.txt", "--keyfile", "k.json",
        "--password", kPassword},
       "missing/out.txt"},
  };
  // Every case must leave work_entries as it was and "keys" empty, so the refused generate-keyfile
  // into keys/ wrote nothing there either.
  for (const Case& test_case : cases) {
    SCOPED_TRACE("cofferly " + ::testing::PrintToString(test_case.arguments));
    const RunResult run = cofferly(test_case.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, IsEmpty());
    EXPECT_THAT(run.err, StartsWith("cofferly: error: "));
    EXPECT_THAT(run.err, HasSubstr(test_case.mentions));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(work_entries(), before);
    EXPECT_TRUE(fs::is_empty(work("keys")));
  }
  // Even the generate-keyfile cases with password "p" left the original master key untouched.
  EXPECT_EQ(read_file(work("master_key.txt")), key);
}

// Every way of giving the key to "encrypt", against every way of giving it
// to "decrypt": each pair gives the input back byte for byte.
TEST_F(CommandsTest, EncryptThenDecryptGivesTheInputBackWhicheverWayTheKeyIsGiven) {
  generate_keyfile();
  const std::string key = read_file(work("master_key.txt"));
  // The same key followed by a line feed, which both commands must ignore.
  write_file(work("key-with-line-feed.txt"), key + "\n");
  const std::string plaintext = sample_plaintext();
  write_file(work("model.bin"), plaintext);

  // Five ways to give encrypt its key: a key file with a password, hex in either case, or the name
  // of a file holding the hex; in that last case --password is ignored.
  const std::vector<std::vector<std::string>> encrypt_keys = {
      {"--keyfile", "k.json", "--password", kPassword},
      {"--master-key", key},
      {"--master-key", to_upper(key)},
      {"--master-key", "master_key.txt"},
      {"--master-key", "key-with-line-feed.txt", "--password", "ignored"},
  };
  // Six ways to give decrypt its key. A non-empty --master-key-content or --master-key-file wins
  // over the key file, which then need not exist. An empty one falls back to the key file and
  // password.
  const std::vector<std::vector<std::string>> decrypt_keys = {
      {"--keyfile", "k.json", "--password", kPassword},
      {"--keyfile", "absent.json", "--password", "ignored", "--master-key-content", to_upper(key)},
      {"--keyfile", "absent.json", "--password", "ignored", "--master-key-content", key + "\n"},
      {"--keyfile", "k.json", "--password", "ignored", "--master-key-file", "key-with-line-feed.txt"},
      {"--keyfile", "k.json", "--password", kPassword, "--master-key-content", ""},
      {"--keyfile", "k.json", "--password", kPassword, "--master-key-file="},
  };
  // Each of the 5 packages is decrypted 6 ways, 30 runs in all.
  for (const auto& encrypt_key : encrypt_keys) {
    SCOPED_TRACE("encrypt " + ::testing::PrintToString(encrypt_key));
    std::vector<std::string> encrypt = {"encrypt", "--input", "model.bin", "--output", "model.enc"};
    encrypt.insert(encrypt.end(), encrypt_key.begin(), encrypt_key.end());
    const RunResult encrypted = cofferly(encrypt);
    ASSERT_EQ(encrypted.status, 0) << encrypted.err;
    EXPECT_EQ(encrypted.out, "File encrypted and saved to model.enc\n");
    EXPECT_THAT(encrypted.err, IsEmpty());
    EXPECT_THAT(read_file(work("model.enc")), StartsWith(R"({"version": 1, "cipher": "AES-GCM", "nonce": ")"));

    for (const auto& decrypt_key : decrypt_keys) {
      SCOPED_TRACE("decrypt " + ::testing::PrintToString(decrypt_key));
      // Removed first, so each run must write model.out itself.
      fs::remove(work("model.out"));
      std::vector<std::string> decrypt = {"decrypt", "--input", "model.enc", "--output", "model.out"};
      decrypt.insert(decrypt.end(), decrypt_key.begin(), decrypt_key.end());
      const RunResult decrypted = cofferly(decrypt);
      EXPECT_EQ(decrypted.status, 0) << decrypted.out << decrypted.err;
      EXPECT_EQ(decrypted.out, "File decrypted and saved to model.out\nDecrypted size: " +
                                   std::to_string(plaintext.size()) + " bytes\n");
      EXPECT_THAT(decrypted.err, IsEmpty());
      // EXPECT_TRUE of == keeps a failure from printing about 100 KB of bytes.
      EXPECT_TRUE(read_file(work("model.out")) == plaintext);
    }
  }
}

// Packages in another JSON layout, such as the indented one the service
// sends back, decrypt the same.
TEST_F(CommandsTest, DecryptReadsPackagesInAnyJsonLayout) {
  // Any 64 hex digits make a key. The key file "k" and password "p" are never used, since
  // --master-key-content is given.
  const std::string key(64, 'c');
  const std::string plaintext = sample_plaintext();
  const cofferly::Json package = encrypt_sample(key, plaintext);
  write_file(work("indented.enc"), cofferly::json_text::indented(package));

  // Decryption must not depend on the one-line layout that encrypt writes.
  const RunResult run = cofferly({"decrypt", "--input", "indented.enc", "--output", "model.out",
                                  "--keyfile", "k", "--password", "p", "--master-key-content", key});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "File decrypted and saved to model.out\nDecrypted size: " +
                         std::to_string(plaintext.size()) + " bytes\n");
  EXPECT_TRUE(read_file(work("model.out")) == plaintext);
}

// Packages with a stray byte after the last group of their ciphertext, or
// whose ciphertext never ends, are not JSON: the load fails, as in memory,
// and no plaintext is written. The command line once decrypted these.
TEST_F(CommandsTest, DecryptRefusesPackagesThatAreNotJson) {
  const std::string key(64, 'd');
  const std::string plaintext = sample_plaintext();
  // 100256 bytes become 100254, a multiple of 3.
  write_file(work("model.bin"), plaintext.substr(0, plaintext.size() / 3 * 3));  // base64 without padding
  ASSERT_EQ(cofferly({"encrypt", "--input", "model.bin", "--output", "model.enc", "--master-key", key})
                .status,
            0);
  const std::string good = read_file(work("model.enc"));
  // The ciphertext is the last member, so its last group ends right before these two characters.
  const std::size_t last_group = good.size() - 2;  // before '"' and '}'
  struct Case {
    const char* name;
    std::string text;
    std::string failure;
  };
  // A copy of good with one byte inserted right after the ciphertext's last group.
  auto with_byte = [&](char byte) { return std::string(good).insert(last_group, 1, byte); };
  // The last case turns the closing quote into an escaped one, so the string runs to the end of
  // the file.
  const Case cases[] = {
      {"a raw line feed", with_byte('\n'), "control character in a string at line 1"},
      {"a raw tab", with_byte('\t'), "control character in a string"},
      {"a raw NUL", with_byte('\0'), "control character in a string"},
      {"a byte that is not UTF-8", with_byte('\xff'), "invalid UTF-8 in a string"},
      {"an escaped closing quote", good.substr(0, good.size() - 2) + "\\\"}", "unterminated string"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    write_file(work("bad.enc"), test_case.text);
    // The "-" key file and password are never read, since the master key content decides.
    const RunResult run = cofferly({"decrypt", "--input", "bad.enc", "--output", "model.out", "--keyfile", "-",
                                    "--password", "-", "--master-key-content", key});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, IsEmpty());
    EXPECT_THAT(run.err, StartsWith("cofferly: error: cannot read package \"bad.enc\": invalid JSON: "));
    EXPECT_THAT(run.err, HasSubstr(test_case.failure));
    EXPECT_FALSE(fs::exists(work("model.out")));
  }
}

// Through a pipe the package is read once; every layout decrypts, also one
// whose ciphertext comes before its nonce.
TEST_F(CommandsTest, DecryptReadsPackagesFromAPipe) {
  const std::string key(64, 'e');
  const std::string plaintext = sample_plaintext();
  const cofferly::Json package = encrypt_sample(key, plaintext);
  // Holds only ciphertext, tag and nonce, so version and cipher are absent from this layout.
  cofferly::Json reordered = cofferly::Json::object();
  for (const char* name : {"ciphertext", "tag", "nonce"}) reordered[name] = package[name];
  for (const std::string& text : {read_file(work("model.enc")), cofferly::json_text::indented(reordered)}) {
    const fs::path fifo = work("package.fifo");
    // mkfifo fails on an existing name, and the loop makes the FIFO twice.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own
    // thread while the program reads.
    std::thread feeder([&] { write_file(fifo, text); });
    const RunResult run = cofferly({"decrypt", "--input", "package.fifo", "--output", "model.out", "--keyfile",
                                    "-", "--password", "-", "--master-key-content", key});
    // Joined only after the run, by which time the program has read what was written.
    feeder.join();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(read_file(work("model.out")) == plaintext);
  }
}

TEST_F(CommandsTest, ThirtyTwoHexDigitsEncryptUnderAes128) {
  // 32 hex digits: a 16-byte key.
  const std::string key = "000102030405060708090a0b0c0d0e0f";
  write_file(work("model.bin"), "a small model");
  ASSERT_EQ(cofferly({"encrypt", "--input", "model.bin", "--output", "model.enc", "--master-key", key})
                .status,
            0);

  const RunResult opened = cofferly({"decrypt", "--input", "model.enc", "--output", "model.out",
                               "--keyfile", "-", "--password", "-", "--master-key-content", key});
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(read_file(work("model.out")), "a small model");

  // The same digits twice over are another key (AES-256): no plaintext.
  const RunResult refused = cofferly({"decrypt", "--input", "model.enc", "--output", "other.out",
                                "--keyfile", "-", "--password", "-", "--master-key-content", key + key});
  // The failure goes to standard output, like the other decryption failures below, and other.out
  // is never created.
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.out, StartsWith("Error decrypting file: "));
  EXPECT_FALSE(fs::exists(work("other.out")));
}

// A package that does not decrypt: the one "Error decrypting file: " line on
// standard output, status 1, and the output path untouched.
TEST_F(CommandsTest, PackagesThatDoNotDecryptLeaveTheOutputAsItWas) {
  generate_keyfile();
  write_file(work("model.bin"), sample_plaintext());
  ASSERT_EQ(cofferly({"encrypt", "--input", "model.bin", "--output", "model.enc", "--keyfile",
                      "k.json", "--password", kPassword})
                .status,
            0);
  // Valid JSON that is no package: it fails as a decryption, not as a command error.
  write_file(work("array.enc"), "[1, 2, 3]");
  write_file(work("indented.enc"),
             cofferly::json_text::indented(cofferly::json_text::parse(read_file(work("model.enc")))));
  write_file(work("existing.out"), "keep me");
  const std::set<std::string> before = work_entries();

  // Cases: a wrong password, a wrong password on the indented layout, a blank master key, and a
  // package that is a JSON array.
  const std::vector<std::vector<std::string>> cases = {
      {"--input", "model.enc", "--keyfile", "k.json", "--password", "wrong password"},
      {"--input", "indented.enc", "--keyfile", "k.json", "--password", "wrong password"},
      // White space alone is not empty: it decodes to an empty key.
      {"--input", "model.enc", "--keyfile", "k.json", "--password", kPassword,
       "--master-key-content", " "},
      {"--input", "array.enc", "--keyfile", "k.json", "--password", kPassword},
  };
  for (const auto& arguments : cases) {
    // Each case runs once against an existing output and once against a new name.
    for (const std::string output : {"existing.out", "new.out"}) {
      SCOPED_TRACE(::testing::PrintToString(arguments) + " -> " + output);
      std::vector<std::string> decrypt = {"decrypt", "--output", output};
      decrypt.insert(decrypt.end(), arguments.begin(), arguments.end());
      const RunResult run = cofferly(decrypt);
      EXPECT_EQ(run.status, 1);
      // Unlike the command failures above, these report on standard output and leave standard
      // error empty.
      EXPECT_THAT(run.out, StartsWith("Error decrypting file: "));
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
      EXPECT_THAT(run.err, IsEmpty());
      EXPECT_EQ(work_entries(), before);
      EXPECT_EQ(read_file(work("existing.out")), "keep me");
    }
  }
}

// A key file whose key length AES cannot take: its key is never derived (a
// billion bytes at 200000 iterations would take hours), and the commands
// fail as they did, at the cipher, after reading the input.
TEST_F(CommandsTest, AKeyLengthTheCipherCannotTakeIsNotDerived) {
  // A dklen of 1000000000 bytes, far from the 16, 24 or 32 bytes a key may have.
  const std::string keyinfo = R"({"salt": "c2FsdA==", "iterations": 200000, "dklen": 1000000000})";
  write_file(work("huge.json"), cofferly::json_text::indented(cofferly::Json{{"keyinfo", keyinfo}, {"created_at", "x"}}));
  write_file(work("model.bin"), "weights");
  // A package of valid shape, so decrypt gets past reading it to the key.
  write_file(work("model.enc"), R"({"version": 1, "cipher": "AES-GCM", "nonce": "AAAAAAAAAAAAAAAAAAAAAA==", )"
                                R"("tag": "AAAAAAAAAAAAAAAAAAAAAA==", "ciphertext": "AAAA"})");
  const std::string refusal = "invalid master key: it must be 16, 24 or 32 bytes, got 1000000000 bytes";
  const std::set<std::string> before = work_entries();

  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
  };
  // When the input exists, the key length is refused, on standard error for encrypt and on
  // standard output for decrypt. When the input is absent, the missing file is reported instead,
  // so the input is read before the key.
  const std::vector<Case> cases = {
      {{"encrypt", "--input", "model.bin", "--output", "out.enc"}, "", "cofferly: error: " + refusal + "\n"},
      {{"encrypt", "--input", "absent.bin", "--output", "out.enc"}, "", "absent.bin"},
      {{"decrypt", "--input", "model.enc", "--output", "out.bin"}, "Error decrypting file: " + refusal + "\n", ""},
      {{"decrypt", "--input", "absent.enc", "--output", "out.bin"}, "", "absent.enc"},
  };
  for (const auto& [arguments, out, err] : cases) {
    std::vector<std::string> command = arguments;
    // The same key file and password go to every case.
    command.insert(command.end(), {"--keyfile", "huge.json", "--password", kPassword});
    SCOPED_TRACE("cofferly " + ::testing::PrintToString(command));
    const RunResult run = cofferly(command);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, out);
    if (err.empty()) EXPECT_THAT(run.err, IsEmpty());
    else EXPECT_THAT(run.err, HasSubstr(err));
    // No case writes an output or leaves a staging file.
    EXPECT_EQ(work_entries(), before);
  }
}

TEST_F(CommandsTest, EncryptingAndDecryptingInPlaceKeepTheContent) {
  const std::string key(64, 'a');
  write_file(work("model.bin"), "weights");

  // The same path for input and output must still end up holding the whole package.
  const RunResult encrypted =
      cofferly({"encrypt", "--input", "model.bin", "--output", "model.bin", "--master-key", key});
  EXPECT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_THAT(read_file(work("model.bin")), StartsWith("{\"version\": 1"));

  // The empty --keyfile and --password are not read, since the master key content is given.
  const RunResult decrypted = cofferly({"decrypt", "--input", "model.bin", "--output", "model.bin",
                                  "--keyfile", "", "--password", "", "--master-key-content", key});
  EXPECT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(read_file(work("model.bin")), "weights");
  // No staging or spool file is left beside it.
  EXPECT_EQ(work_entries(), std::set<std::string>{"model.bin"});
}

TEST_F(CommandsTest, AnEmptyFileRoundTripsToAnEmptyFile) {
  const std::string key(64, 'b');
  // A zero-byte input still makes a package, with empty ciphertext, that must decrypt.
  write_file(work("empty.bin"), "");
  ASSERT_EQ(cofferly({"encrypt", "--input", "empty.bin", "--output", "empty.enc", "--master-key", key})
                .status,
            0);
  const RunResult decrypted = cofferly({"decrypt", "--input", "empty.enc", "--output", "empty.out",
                                  "--keyfile", "k", "--password", "p", "--master-key-content", key});
  EXPECT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, "File decrypted and saved to empty.out\nDecrypted size: 0 bytes\n");
  EXPECT_EQ(read_file(work("empty.out")), "");
}

}  // namespace
