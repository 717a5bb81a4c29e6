// Decrypting a package file with key material in any of its three forms.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "cofferly/encryption.hpp"
#include "json_text.hpp"
#include "test_support.hpp"

namespace cofferly::encryption {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

// The fixtures: key files made with another PBKDF2 implementation, and a
// package made under the key they give with the password.
class DecryptFileWithKeyfile : public ::testing::Test {
 protected:
  // manifest_ is declared before every member read from it, and members are initialised in
  // declaration order, so it is parsed before password_, key_hex_ and the other manifest-derived
  // members read it. dir_ is declared first of all, so it exists before the body writes into it.
  DecryptFileWithKeyfile()
      : manifest_(coretest::fixture_json("keyfiles.json")),
        password_(manifest_["password"].get<std::string>()),
        key_hex_(manifest_["master_key"].get<std::string>()),
        plaintext_hex_(manifest_["plaintext"].get<std::string>()),
        package_path_(coretest::fixture(manifest_["package"].get<std::string>()).string()),
        keyfile_indented_(coretest::fixture_text("keyfile_indented.json")),
        keyfile_compact_(coretest::fixture_text("keyfile_compact.json")) {
    // Written with a trailing line break, which the hex-file rows expect to be trimmed away.
    coretest::write_file(dir_ / "master_key.txt", key_hex_ + "\n");
    // Ends in the UTF-8 no-break space. The first test expects this file to decrypt, while the
    // second test expects the same character in hex text to be refused, so text read from a hex
    // file and text passed in are treated differently.
    coretest::write_file(dir_ / "master_key_nbsp.txt", key_hex_ + "\xc2\xa0");
    // Sixty-four hex digits decode to a well-formed 32-byte key that is not the package's key, so
    // it gets through parsing and fails only at authentication.
    coretest::write_file(dir_ / "wrong_key.txt", std::string(64, 'a'));
  }

  // Builds a path inside the temporary directory; the file need not exist, and several rows depend
  // on it not existing.
  std::string path_in_dir(const char* name) const { return (dir_ / name).string(); }

  // std::get<Bytes> throws std::bad_variant_access if the stream alternative comes back, so this
  // helper is only used with args that leave return_bytes_io unset.
  std::string decrypted_hex(const DecryptFileWithKeyfileArgs& args) const {
    return coretest::hex_of(std::get<Bytes>(FileEncryptor::decrypt_file_with_keyfile(args)));
  }

  // Declared first, so it is created before the constructor body writes the key files and
  // destroyed after every other member.
  coretest::TempDir dir_;
  const Json manifest_;
  const std::string password_;
  const std::string key_hex_;
  const std::string plaintext_hex_;
  const std::string package_path_;
  const std::string keyfile_indented_;
  const std::string keyfile_compact_;
};

// One row shared by the first two tests. args lacks the package path, which each test fills in, so
// the same shape serves both the real package and a missing one.
struct KeyChoice {
  std::string name;
  DecryptFileWithKeyfileArgs args;  // encrypted_path is filled in by the test
  std::optional<std::string> failure;  // a fragment of the message; none: it decrypts
  std::string kind = "none";           // the failure's kind (coretest::failure_of)
};

// The rows fix a precedence. Non-empty hex text is used even when it is wrong and even when the
// other material is broken. An empty hex text counts as absent and lets the hex file decide, and
// an empty hex-file path lets the key file and password decide.
TEST_F(DecryptFileWithKeyfile, ChoosesHexTextThenHexFileThenKeyFileAndPassword) {
  // An upper-case copy of the key, so hex parsing must accept both letter cases. Passing each char
  // through unsigned char keeps toupper defined for every byte value.
  std::string upper_hex = key_hex_;
  std::transform(upper_hex.begin(), upper_hex.end(), upper_hex.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The right length (64 digits, or 32 bytes) but not the key, so its row fails in authentication
  // rather than in format.
  const std::string wrong_hex(64, 'b');
  // This file is never created, so a row that decrypts while naming it shows that the hex file is
  // not read once hex text is given.
  const std::string missing_file = path_in_dir("absent_key.txt");

  const KeyChoice cases[] = {
      {"hex text alone", {.master_key_content = key_hex_}, std::nullopt},
      {"hex text in upper case", {.master_key_content = upper_hex}, std::nullopt},
      {"hex text with spaces around and a line break",
       {.master_key_content = "  " + key_hex_ + " \n"}, std::nullopt},
      {"hex text wins over malformed key-file text and no password",
       {.keyfile_content = "not json", .master_key_content = key_hex_}, std::nullopt},
      {"hex text wins over a wrong password",
       {.keyfile_content = keyfile_indented_, .password = "wrong", .master_key_content = key_hex_},
       std::nullopt},
      {"hex text wins over a missing hex file",
       {.master_key_content = key_hex_, .master_key_file = missing_file}, std::nullopt},
      {"wrong hex text is used although key file and password are right",
       {.keyfile_content = keyfile_indented_, .password = password_,
        .master_key_content = wrong_hex},
       "authentication failed", "authentication"},
      {"hex file when hex text is absent",
       {.master_key_file = path_in_dir("master_key.txt")}, std::nullopt},
      {"hex file when hex text is empty",
       {.master_key_content = "", .master_key_file = path_in_dir("master_key.txt")},
       std::nullopt},
      {"hex file ending in a no-break space",
       {.master_key_file = path_in_dir("master_key_nbsp.txt")}, std::nullopt},
      {"wrong hex file is used although key file and password are right",
       {.keyfile_content = keyfile_indented_, .password = password_,
        .master_key_file = path_in_dir("wrong_key.txt")},
       "authentication failed", "authentication"},
      {"indented key file and password",
       {.keyfile_content = keyfile_indented_, .password = password_}, std::nullopt},
      {"compact key file and password",
       {.keyfile_content = keyfile_compact_, .password = password_}, std::nullopt},
      {"empty hex text and empty hex file path fall to the key file",
       {.keyfile_content = keyfile_compact_, .password = password_, .master_key_content = "",
        .master_key_file = ""},
       std::nullopt},
      {"wrong password", {.keyfile_content = keyfile_compact_, .password = "passwort"},
       "authentication failed", "authentication"},
  };
  // Each row is copied so that the table can stay const while the package path is set.
  for (const auto& c : cases) {
    DecryptFileWithKeyfileArgs args = c.args;
    args.encrypted_path = package_path_;
    // A failure row checks both the kind and a message fragment, so a wrong password cannot pass
    // by failing for some other reason.
    if (c.failure) {
      const coretest::Failure failure =
          coretest::failure_of([&] { FileEncryptor::decrypt_file_with_keyfile(args); });
      EXPECT_EQ(failure.kind, c.kind) << c.name;
      EXPECT_THAT(failure.message, HasSubstr(*c.failure)) << c.name;
    } else {
      // Compared as hex, so a mismatch prints readable bytes.
      EXPECT_EQ(decrypted_hex(args), plaintext_hex_) << c.name;
    }
  }
}

// Bad key material is reported before the package file is touched: these
// cases name a package file that does not exist.
TEST_F(DecryptFileWithKeyfile, JudgesTheKeyMaterialBeforeOpeningThePackage) {
  const std::string missing_file = path_in_dir("absent_key.txt");
  // keyinfo is a JSON object here, not text. A row expects a format failure that names keyinfo, so
  // keyinfo must be a string holding the record, the way keyfile_text builds it in a later test.
  const std::string nested_keyinfo =
      R"({"keyinfo": {"salt": "c2FsdA==", "iterations": 1000}, "created_at": "x"})";
  // Rows that give no password use a real key file, so the "password" failure is about the missing
  // password and not about the file's text.
  const KeyChoice cases[] = {
      {"no key material at all", {}, "no key material", "key material"},
      {"empty texts only",
       {.keyfile_content = "", .password = "", .master_key_content = "", .master_key_file = ""},
       "no key material", "key material"},
      {"a space inside a pair of hex digits", {.master_key_content = "0a0 b"}, "hex", "format"},
      {"a no-break space in hex text, which is not trimmed",
       {.master_key_content = key_hex_ + "\xc2\xa0"}, "ASCII", "format"},
      {"an unpaired hex digit", {.master_key_content = key_hex_ + "0"}, "hex", "format"},
      {"a missing hex file", {.master_key_file = missing_file}, missing_file, "file"},
      {"key-file text that is not JSON", {.keyfile_content = "{", .password = "pw"}, "line 1", "format"},
      {"key-file text that is an array", {.keyfile_content = "[]", .password = "pw"}, "object",
       "format"},
      {"key-file text without keyinfo",
       {.keyfile_content = R"({"created_at": "x"})", .password = "pw"}, "keyinfo", "format"},
      {"a nested keyinfo object", {.keyfile_content = nested_keyinfo, .password = "pw"},
       "keyinfo", "format"},
      {"no password", {.keyfile_content = keyfile_indented_}, "password", "key material"},
  };
  // Every row names this missing package, so a row passes only if its key-material failure comes
  // before the file is opened.
  const std::string absent_package = path_in_dir("absent.enc");
  for (const auto& c : cases) {
    DecryptFileWithKeyfileArgs args = c.args;
    args.encrypted_path = absent_package;
    const coretest::Failure failure =
        coretest::failure_of([&] { FileEncryptor::decrypt_file_with_keyfile(args); });
    EXPECT_EQ(failure.kind, c.kind) << c.name;
    // The message must not mention absent.enc; if the package had been opened first, its failure
    // would name that path instead.
    EXPECT_THAT(failure.message, AllOf(HasSubstr(*c.failure), Not(HasSubstr("absent.enc")))) << c.name;
  }
}

// White space alone is text that is given: it decodes to no bytes, and that
// key fails only in the cipher, after the package was loaded.
TEST_F(DecryptFileWithKeyfile, WhiteSpaceHexTextIsAnEmptyKeyRefusedByTheCipher) {
  // With a missing package the failure is the FileError that names the package. This shows that a
  // key of zero bytes gets through the key checks and the package is opened first.
  EXPECT_THAT(
      [&] {
        FileEncryptor::decrypt_file_with_keyfile(
            {.encrypted_path = path_in_dir("absent.enc"), .master_key_content = "  \n"});
      },
      ThrowsMessage<cofferly::FileError>(HasSubstr("absent.enc")));
  // With the real package, the same empty key now reaches the cipher, which refuses it by its
  // length of 0 bytes.
  EXPECT_THAT(
      [&] {
        FileEncryptor::decrypt_file_with_keyfile(
            {.encrypted_path = package_path_, .master_key_content = "  \n"});
      },
      ThrowsMessage<cofferly::KeyMaterialError>(HasSubstr("got 0 bytes")));
}

// A key length that AES cannot take names a key that could never be used:
// it is not derived (a billion bytes at 200000 iterations would take hours),
// and the key still fails where it failed, with the cipher's message, after
// the record's own checks and after the package was read.
TEST_F(DecryptFileWithKeyfile, AKeyLengthTheCipherCannotTakeIsNotDerived) {
  // keyinfo goes into the key file as a string of JSON text, not as a nested object.
  const auto keyfile_text = [](const std::string& keyinfo) {
    return json_text::compact(Json{{"keyinfo", keyinfo}, {"created_at", "x"}});
  };
  // A dklen of 1000000000 with 200000 iterations. The test passes in reasonable time only if this
  // length is refused without running the derivation.
  const std::string billion = R"({"salt": "c2FsdA==", "iterations": 200000, "dklen": 1000000000})";
  const std::string absent = path_in_dir("absent.enc");
  // Each row holds a label, the keyinfo text, the package path, and the message fragment expected.
  // A missing package wins over the bad length, and every bad record field wins over both.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      {"a billion bytes", billion, package_path_, "invalid master key: it must be 16, 24 or 32 bytes, got 1000000000 bytes"},
      {"ten bytes", R"({"salt": "c2FsdA==", "iterations": 1000, "dklen": 10})", package_path_, "got 10 bytes"},
      {"the package is read first", billion, absent, absent},
      {"the record is checked first: salt",
       R"({"salt": 5, "iterations": 200000, "dklen": 1000000000})", package_path_, "\"salt\" must be base64 text"},
      {"the record is checked first: iterations",
       R"({"salt": "c2FsdA==", "iterations": 0, "dklen": 1000000000})", package_path_, "\"iterations\" must be at least 1"},
      {"the record is checked first: longer than PBKDF2 gives",
       R"({"salt": "c2FsdA==", "iterations": 1, "dklen": 137438953441})", package_path_, "longer than PBKDF2 can derive"},
  };
  // Any std::exception is accepted, because the rows mix file, format and key-length failures and
  // only the message tells them apart.
  for (const auto& [what, keyinfo, package, failure] : cases) {
    EXPECT_THAT(
        [&] {
          FileEncryptor::decrypt_file_with_keyfile(
              {.encrypted_path = package, .keyfile_content = keyfile_text(keyinfo), .password = password_});
        },
        ThrowsMessage<std::exception>(HasSubstr(failure)))
        << what;
  }
}

// The failure must name the full path that was given, not just the file name.
TEST_F(DecryptFileWithKeyfile, MissingPackageFileIsNamed) {
  const std::string absent = path_in_dir("absent.enc");
  EXPECT_THAT(
      [&] {
        FileEncryptor::decrypt_file_with_keyfile(
            {.encrypted_path = absent, .master_key_content = key_hex_});
      },
      ThrowsMessage<std::exception>(HasSubstr(absent)));
}

// The package is written with a 16-byte key through the stream overload. Reading it back through
// 32 hex digits shows that the hex path takes keys shorter than 32 bytes.
TEST_F(DecryptFileWithKeyfile, SixteenByteKeyAsThirtyTwoDigits) {
  const Bytes key = coretest::pattern_bytes(16, 2);
  std::istringstream input("small model");
  FileEncryptor::encrypt_file_to_package(input, path_in_dir("small.enc"), key);
  EXPECT_EQ(decrypted_hex({.encrypted_path = path_in_dir("small.enc"),
                           .master_key_content = coretest::hex_of(key)}),
            coretest::hex_of(coretest::bytes_of("small model")));
}

// Decrypts the same package twice, once asking for a stream and once for bytes, so the two result
// forms can be compared.
TEST_F(DecryptFileWithKeyfile, StreamResultHoldsTheSameBytesFromItsStart) {
  const DecryptFileWithKeyfileArgs as_bytes{.encrypted_path = package_path_,
                                            .master_key_content = key_hex_};
  DecryptFileWithKeyfileArgs as_stream = as_bytes;
  as_stream.return_bytes_io = true;

  Plaintext result = FileEncryptor::decrypt_file_with_keyfile(as_stream);
  ASSERT_TRUE(std::holds_alternative<std::istringstream>(result));
  auto& stream = std::get<std::istringstream>(result);
  // The stream must start at position 0, so a caller can read it without seeking first.
  EXPECT_EQ(stream.tellg(), 0);
  // The default-constructed istreambuf_iterator is the end marker, so this reads the stream to its
  // end.
  const std::string streamed(std::istreambuf_iterator<char>(stream), {});

  EXPECT_EQ(coretest::hex_of(coretest::bytes_of(streamed)), plaintext_hex_);
  EXPECT_EQ(decrypted_hex(as_bytes), plaintext_hex_);
}

// Large packages are read in pieces: the result, or the failure, is still
// what loading the package and decrypting it in memory give.
TEST_F(DecryptFileWithKeyfile, LargePackagesInAnyLayoutFareAsInMemory) {
  // std::size_t{33} << 20 is 34,603,008 bytes, 33 MiB. That length is a multiple of 3, so the
  // base64 ciphertext has no padding.
  const Bytes key = coretest::pattern_bytes(32, 3);
  std::istringstream input(coretest::text_of(coretest::pattern_bytes(std::size_t{33} << 20, 4)));
  // std::nullopt as the output path returns the package without writing it, so each layout below
  // can be written out by hand.
  const Json package = FileEncryptor::encrypt_file_to_package(input, std::nullopt, key);
  const std::string compact = json_text::compact(package);

  // Holds only the three members that decryption reads, with the ciphertext first and no version
  // or cipher.
  Json reordered = Json::object();
  for (const char* member : {"ciphertext", "tag", "nonce"}) reordered[member] = package[member];
  // The compact text ends with the ciphertext's last two characters followed by a quote and a
  // brace, so size - 4 puts the line feed inside the ciphertext's last base64 group.
  std::string raw_line_feed = compact;
  raw_line_feed.insert(raw_line_feed.size() - 4, "\n");
  std::string altered_tag = compact;
  // The marker "\"tag\": \"" is 8 characters long, so offset 9 is the tag's second character.
  // Flipping its low bit may give another base64 digit or a non-base64 character, and both readers
  // must agree on whatever happens.
  altered_tag[altered_tag.find("\"tag\": \"") + 9] ^= 1;
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"writer's layout", compact},
      {"ciphertext first", json_text::compact(reordered)},
      {"raw line feed in the last group", raw_line_feed},
      {"altered tag", altered_tag},
      {"truncated", compact.substr(0, compact.size() - 10)},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    // All layouts reuse one file name, each overwriting the one before.
    coretest::write_file(dir_ / "large.enc", text);
    const DecryptFileWithKeyfileArgs args{.encrypted_path = path_in_dir("large.enc"),
                                          .master_key_content = coretest::hex_of(key)};
    std::string expected, streamed;
    // The expected outcome comes from loading the whole package and decrypting it in memory, with
    // any failure recorded as text so that failures are compared too.
    try {
      expected = coretest::text_of(
          FileEncryptor::decrypt_package_to_memory(FileEncryptor::load_package_from_file(args.encrypted_path), key));
    } catch (const std::exception& failure) {
      expected = std::string("failure: ") + failure.what();
    }
    // The same outcome must come from the file path that reads the package in pieces.
    try {
      streamed = coretest::text_of(std::get<Bytes>(FileEncryptor::decrypt_file_with_keyfile(args)));
    } catch (const std::exception& failure) {
      streamed = std::string("failure: ") + failure.what();
    }
    // Lengths are compared first, so a mismatch reports sizes. The full comparison uses
    // EXPECT_TRUE and shows only the first 200 characters of each side, not 33 MiB.
    EXPECT_EQ(streamed.size(), expected.size());
    EXPECT_TRUE(streamed == expected) << streamed.substr(0, 200) << "\n" << expected.substr(0, 200);
  }
}

}  // namespace
}  // namespace cofferly::encryption
