/*
 * Exercises the package functions of FileEncryptor. encrypt_file_to_package reads a stream or file
 * and returns a JSON package, and can also write it to a file. load_package_from_file turns a file
 * into one JSON value, and decrypt_package_to_memory checks the members and opens them with
 * AES-GCM. Interoperability is checked in both directions: packages made by another implementation
 * must decrypt here, and packages written here must open under a reference decryptor written
 * straight against OpenSSL. Two tables pin the reader's behaviour: one lists package changes it
 * must tolerate, the other lists inputs it must refuse, each with a failure kind and a message
 * fragment.
 */
#include "cofferly/encryption.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json_text.hpp"
#include "cofferly/utilities.hpp"
#include "test_support.hpp"

namespace cofferly::encryption {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::ThrowsMessage;
using utilities::b64d;
using utilities::b64e;

// One fixed 32-byte key for the tests that need a single valid key.
const Bytes kKey = coretest::pattern_bytes(32, 7);

// Wraps the bytes in a string stream and passes std::nullopt as the output path, so the package is
// only returned and no file is written.
Json encrypt_bytes(ByteView plaintext, ByteView key) {
  std::istringstream input(coretest::text_of(plaintext));
  return FileEncryptor::encrypt_file_to_package(input, std::nullopt, key);
}

// Reads a member that must be present and hold a string, as the base64 members of a package do.
std::string member_text(const Json& package, const char* name) {
  return package.at(name).get<std::string>();
}

// AES-GCM decryption written straight against OpenSSL, to check that what
// the library writes is standard GCM with a 16-byte nonce and full tag.
std::optional<Bytes> reference_gcm_decrypt(ByteView key, ByteView nonce, ByteView ciphertext,
                                           ByteView tag) {
  // The cipher is chosen from the key length. Any length other than 16 or 24 falls to AES-256, and
  // the callers here pass only 16, 24 or 32 bytes.
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_gcm()
                             : key.size() == 24 ? EVP_aes_192_gcm()
                                                : EVP_aes_256_gcm();
  // The context is freed on every return, including the std::nullopt path.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  // GCM writes as many bytes as it reads, so this buffer is large enough. It is cut back to the
  // bytes actually written before it is returned.
  Bytes plaintext(ciphertext.size() + 16);
  int length = 0;
  int final_length = 0;
  // The && chain stops at the first call that fails. The nonce length must be set before the key
  // and nonce are installed, because the packages use a 16-byte nonce. The tag must be set before
  // the final call, which checks it.
  const bool opened =
      EVP_DecryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(context.get(), plaintext.data(), &length, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                          const_cast<std::uint8_t*>(tag.data())) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plaintext.data() + length, &final_length) == 1;
  // Any failure, a wrong tag among them, gives std::nullopt rather than partial plaintext.
  if (!opened) return std::nullopt;
  plaintext.resize(static_cast<std::size_t>(length + final_length));
  return plaintext;
}

// The names come out in the Json object's iteration order. The tests compare them with ElementsAre
// in a fixed order, so they rely on members keeping the order in which they were written.
std::vector<std::string> member_names(const Json& value) {
  std::vector<std::string> names;
  for (const auto& [name, member] : value.items()) names.push_back(name);
  return names;
}

TEST(DecryptPackageToMemory, OpensPackagesMadeByAnIndependentImplementation) {
  const auto vectors = coretest::fixture_json("aes_gcm_vectors.json");
  // The count is asserted, so a fixture that lost cases fails instead of quietly testing fewer.
  ASSERT_THAT(vectors["cases"], SizeIs(21));
  for (const auto& c : vectors["cases"]) {
    const Bytes key = coretest::from_hex(c["key"].get<std::string>());
    // Hex text has two digits per byte, so half its length is the plaintext size shown in the
    // failure message.
    EXPECT_EQ(coretest::hex_of(FileEncryptor::decrypt_package_to_memory(c["package"], key)),
              c["plaintext"])
        << "key of " << key.size() << " bytes, " << c["plaintext"].get<std::string>().size() / 2
        << " bytes of plaintext";
  }
}

// Each fixture file must load with its members in writer order and an integer version, whichever
// layout the file uses.
TEST(LoadPackageFromFile, ReadsPackageFilesInCompactAndIndentedLayout) {
  const auto manifest = coretest::fixture_json("packages.json");
  const Bytes key = coretest::from_hex(manifest["master_key"].get<std::string>());
  for (const auto& name : manifest["files"]) {
    const Json package = FileEncryptor::load_package_from_file(coretest::fixture(name.get<std::string>()));
    EXPECT_THAT(member_names(package), ElementsAre("version", "cipher", "nonce", "tag", "ciphertext"))
        << name;
    EXPECT_TRUE(package["version"].is_number_integer()) << name;
    EXPECT_EQ(coretest::hex_of(FileEncryptor::decrypt_package_to_memory(package, key)),
              manifest["plaintext"])
        << name;
  }
}

TEST(EncryptFileToPackage, WritesStandardGcmUnderEveryKeySize) {
  // Three key sizes times four lengths give twelve combinations, among them an empty plaintext and
  // one exact block of 16 bytes.
  for (std::size_t key_size : {16u, 24u, 32u}) {
    for (std::size_t length : {0u, 1u, 16u, 100u}) {
      SCOPED_TRACE(testing::Message() << key_size << "-byte key, " << length << " bytes");
      const Bytes key = coretest::pattern_bytes(key_size, 3);
      const Bytes plaintext = coretest::pattern_bytes(length, 4);
      const Json package = encrypt_bytes(plaintext, key);

      EXPECT_THAT(member_names(package),
                  ElementsAre("version", "cipher", "nonce", "tag", "ciphertext"));
      EXPECT_TRUE(package["version"].is_number_integer());
      EXPECT_EQ(package["version"], 1);
      EXPECT_EQ(package["cipher"], "AES-GCM");
      // Base64 of 16 bytes takes 4 × ceil(16 / 3) = 24 characters, so both the nonce and the tag
      // must be 16 bytes long.
      EXPECT_THAT(member_text(package, "nonce"), SizeIs(24));
      EXPECT_THAT(member_text(package, "tag"), SizeIs(24));
      // GCM ciphertext is as long as the plaintext, so its base64 has 4 × ((length + 2) / 3)
      // characters. A length of 100 gives 4 × 34 = 136, and a length of 0 gives 0.
      EXPECT_THAT(member_text(package, "ciphertext"), SizeIs(4 * ((length + 2) / 3)));

      const Bytes nonce = b64d(member_text(package, "nonce"));
      const Bytes tag = b64d(member_text(package, "tag"));
      const Bytes ciphertext = b64d(member_text(package, "ciphertext"));
      // If the reference decryptor opens the package, the package is standard GCM, not merely
      // readable by this library.
      const auto reference = reference_gcm_decrypt(key, nonce, ciphertext, tag);
      ASSERT_TRUE(reference.has_value());
      EXPECT_EQ(coretest::hex_of(*reference), coretest::hex_of(plaintext));
      EXPECT_EQ(coretest::hex_of(FileEncryptor::decrypt_package_to_memory(package, key)),
                coretest::hex_of(plaintext));
    }
  }
}

TEST(EncryptFileToPackage, EmptyInputGivesAnEmptyCiphertext) {
  const Json package = encrypt_bytes(Bytes{}, kKey);
  EXPECT_EQ(package["ciphertext"], "");
  EXPECT_THAT(FileEncryptor::decrypt_package_to_memory(package, kKey), IsEmpty());
}

// The same key and plaintext encrypted twice must differ in all three members, which a repeated
// nonce would not give.
TEST(EncryptFileToPackage, DrawsAFreshNonceEveryTime) {
  const Bytes plaintext = coretest::bytes_of("the same bytes twice");
  const Json first = encrypt_bytes(plaintext, kKey);
  const Json second = encrypt_bytes(plaintext, kKey);
  EXPECT_NE(first["nonce"], second["nonce"]);
  EXPECT_NE(first["tag"], second["tag"]);
  EXPECT_NE(first["ciphertext"], second["ciphertext"]);
}

// Encryption starts at the stream's current position, 4, so the package holds "456789".
TEST(EncryptFileToPackage, ReadsAStreamFromItsPositionToItsEnd) {
  std::istringstream input("0123456789");
  input.seekg(4);
  const Json package = FileEncryptor::encrypt_file_to_package(input, std::nullopt, kKey);
  EXPECT_EQ(coretest::text_of(FileEncryptor::decrypt_package_to_memory(package, kKey)), "456789");
  // clear() resets the flags set by reading to the end, because tellg reports -1 while failbit is
  // set. The position 10 then shows the whole stream was consumed.
  input.clear();
  EXPECT_EQ(input.tellg(), 10);
}

TEST(EncryptFileToPackage, AbsentOrEmptyOutputPathWritesNoFile) {
  coretest::TempDir dir;
  // Makes the temporary directory the working directory, so a file written under an empty or
  // relative name would show up in dir.entries().
  coretest::WorkingDirectory inside(dir.path());
  for (const std::optional<std::string>& output : {std::optional<std::string>(),
                                                   std::optional<std::string>("")}) {
    std::istringstream input("plaintext");
    const Json package = FileEncryptor::encrypt_file_to_package(input, output, kKey);
    EXPECT_EQ(coretest::text_of(FileEncryptor::decrypt_package_to_memory(package, kKey)),
              "plaintext");
  }
  EXPECT_THAT(dir.entries(), IsEmpty());
}

// Pins the exact bytes on disk: members in writer order, ": " after each name, ", " between
// members, and no line break.
TEST(EncryptFileToPackage, WritesTheReturnedPackageAsOneCompactLine) {
  coretest::TempDir dir;
  coretest::write_file(dir / "model.bin", "weights");
  const auto output = dir / "model.enc";
  const Json package =
      FileEncryptor::encrypt_file_to_package(dir / "model.bin", output.string(), kKey);

  const std::string expected = R"({"version": 1, "cipher": "AES-GCM", "nonce": ")" +
                               member_text(package, "nonce") + R"(", "tag": ")" +
                               member_text(package, "tag") + R"(", "ciphertext": ")" +
                               member_text(package, "ciphertext") + R"("})";
  // The expected text is built from the returned package, so this checks that the file and the
  // return value hold the same nonce, tag and ciphertext.
  EXPECT_EQ(coretest::read_file(output), expected);

  const Json loaded = FileEncryptor::load_package_from_file(output);
  EXPECT_EQ(loaded, package);
  EXPECT_EQ(member_names(loaded), member_names(package));
  EXPECT_EQ(coretest::text_of(FileEncryptor::decrypt_package_to_memory(loaded, kKey)), "weights");
  // Only the input and the package may remain; no working file may be left behind.
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"model.bin", "model.enc"}));
}

// The output path names the input file itself, so the package must replace the input without
// corrupting what is read from it.
TEST(EncryptFileToPackage, OutputPathMayNameTheInputFile) {
  coretest::TempDir dir;
  const auto path = dir / "model.bin";
  const Bytes weights = coretest::pattern_bytes(5000, 9);
  coretest::write_file(path, coretest::text_of(weights));

  FileEncryptor::encrypt_file_to_package(path, path.string(), kKey);

  const Json package = FileEncryptor::load_package_from_file(path);
  EXPECT_EQ(coretest::hex_of(FileEncryptor::decrypt_package_to_memory(package, kKey)),
            coretest::hex_of(weights));
  // Afterwards model.bin holds the package and no other file exists.
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"model.bin"}));
}

TEST(EncryptFileToPackage, RoundTripsSeveralMegabytesThroughAFile) {
  coretest::TempDir dir;
  // 6 << 20 is 6,291,456 bytes, large enough to take several reads.
  const Bytes weights = coretest::pattern_bytes(6 << 20, 11);
  coretest::write_file(dir / "model.bin", coretest::text_of(weights));
  FileEncryptor::encrypt_file_to_package(dir / "model.bin", (dir / "model.enc").string(), kKey);
  const Json package = FileEncryptor::load_package_from_file(dir / "model.enc");
  EXPECT_TRUE(FileEncryptor::decrypt_package_to_memory(package, kKey) == weights);
}

// AES takes keys of 16, 24 or 32 bytes; these sizes sit on and around those lengths, plus 0 and
// 64.
constexpr std::size_t kBadKeySizes[] = {0, 1, 15, 17, 20, 31, 33, 64};

// Every bad size must be refused with a message giving the actual size, and model.enc must keep
// its earlier content, so the key is judged before the output is touched.
TEST(EncryptFileToPackage, RefusesKeysOfOtherLengthsAndLeavesTheEarlierOutput) {
  coretest::TempDir dir;
  coretest::write_file(dir / "model.bin", "weights");
  coretest::write_file(dir / "model.enc", "earlier package");
  for (std::size_t size : kBadKeySizes) {
    EXPECT_THAT(
        [&] {
          FileEncryptor::encrypt_file_to_package(dir / "model.bin", (dir / "model.enc").string(),
                                                 coretest::pattern_bytes(size));
        },
        ThrowsMessage<std::exception>(HasSubstr("got " + std::to_string(size) + " bytes")))
        << size;
  }
  EXPECT_EQ(coretest::read_file(dir / "model.enc"), "earlier package");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"model.bin", "model.enc"}));
}

// The failure must name the missing input, and no output file may be created.
TEST(EncryptFileToPackage, MissingInputFailsNamingThePathAndWritesNothing) {
  coretest::TempDir dir;
  const auto missing = dir / "absent.bin";
  EXPECT_THAT(
      [&] {
        FileEncryptor::encrypt_file_to_package(missing, (dir / "model.enc").string(), kKey);
      },
      ThrowsMessage<std::exception>(HasSubstr(missing.string())));
  EXPECT_THAT(dir.entries(), IsEmpty());
}

// The output's directory does not exist, so the write fails. The message must name that directory,
// and nothing besides model.bin may remain.
TEST(EncryptFileToPackage, UnwritableOutputFailsAndLeavesNoFile) {
  coretest::TempDir dir;
  coretest::write_file(dir / "model.bin", "weights");
  const auto output = dir / "no_such_dir" / "model.enc";
  EXPECT_THAT(
      [&] { FileEncryptor::encrypt_file_to_package(dir / "model.bin", output.string(), kKey); },
      ThrowsMessage<std::exception>(HasSubstr("no_such_dir")));
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"model.bin"}));
}

// A reader takes what it needs and nothing else.
struct TolerableChange {
  // A label printed when the row fails.
  std::string_view name;
  // Edits a copy of a valid package in place; after the edit the package must still decrypt to the
  // same plaintext.
  std::function<void(Json&)> change;
};

// Inserts a space every 4 characters, or CR LF at every multiple of 8, and adds a final line feed.
// For example, "abcdefghij" becomes "abcd efgh\r\nij\n".
std::string spaced_out(const std::string& text) {
  std::string spaced;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 4 == 0 && i > 0) spaced += i % 8 == 0 ? "\r\n" : " ";
    spaced += text[i];
  }
  return spaced + "\n";
}

// The reader must ignore version, cipher and unknown members, and must skip white space inside
// base64, line breaks included.
const TolerableChange kTolerable[] = {
    {"version 2", [](Json& p) { p["version"] = 2; }},
    {"another cipher name", [](Json& p) { p["cipher"] = "ChaCha20"; }},
    {"no version or cipher", [](Json& p) { p.erase("version"); p.erase("cipher"); }},
    {"a further member", [](Json& p) { p["comment"] = Json{{"any", "thing"}}; }},
    {"white space in every base64 member",
     [](Json& p) {
       for (const char* name : {"nonce", "tag", "ciphertext"}) p[name] = spaced_out(p[name]);
     }},
};

// Each row starts from an unchanged copy of the original, so the changes do not add up from row to
// row.
TEST(DecryptPackageToMemory, IgnoresVersionCipherAndFurtherMembers) {
  const Bytes plaintext = coretest::pattern_bytes(50, 5);
  const Json original = encrypt_bytes(plaintext, kKey);
  for (const auto& c : kTolerable) {
    Json package = original;
    c.change(package);
    EXPECT_EQ(coretest::hex_of(FileEncryptor::decrypt_package_to_memory(package, kKey)),
              coretest::hex_of(plaintext))
        << c.name;
  }
}

// Writing the members in reverse order shows that decryption finds them by name, not by position.
TEST(DecryptPackageToMemory, MembersMayStandInAnyOrder) {
  const Json original = encrypt_bytes(coretest::bytes_of("reordered"), kKey);
  Json reordered;
  for (const char* name : {"ciphertext", "tag", "nonce", "cipher", "version"}) {
    reordered[name] = original[name];
  }
  EXPECT_EQ(coretest::text_of(FileEncryptor::decrypt_package_to_memory(reordered, kKey)),
            "reordered");
}

// One refused input: a function that makes the package from a valid original, the key to try, a
// message fragment, and the kind of failure.
struct RefusedCase {
  std::string_view name;
  std::function<Json(const Json&)> package;
  Bytes key;
  std::string_view message;
  std::string_view kind;
};

// Takes the package by value and returns the changed copy, so the original stays valid for the
// other rows.
Json without(Json package, std::initializer_list<const char*> names) {
  for (const char* name : names) package.erase(name);
  return package;
}

// Replaces or adds one member on a copy, so a row can give a member the wrong type or a bad value.
Json with(Json package, const char* name, Json value) {
  package[name] = std::move(value);
  return package;
}

// Cuts the decoded tag to size bytes and encodes it again, so the tag stays valid base64 but is
// shorter than 16 bytes.
std::string truncated_tag(const Json& package, std::size_t size) {
  Bytes tag = b64d(member_text(package, "tag"));
  tag.resize(size);
  return b64e(tag);
}

// The rows fix the order of the checks. The nonce is checked before the tag, and the tag before
// the ciphertext, so a missing member is reported even when a later one is also bad. A wrong key
// length is a key-material failure. A 12-byte nonce, a short tag and a wrong key of the right size
// decode cleanly and fail only at authentication.
const RefusedCase kRefused[] = {
    {"an array", [](const Json&) { return Json::array({1, 2}); }, kKey, "nonce", "format"},
    {"a string", [](const Json&) { return Json("package"); }, kKey, "nonce", "format"},
    {"null", [](const Json&) { return Json(); }, kKey, "nonce", "format"},
    {"no nonce, and a bad tag after it",
     [](const Json& p) { return with(without(p, {"nonce"}), "tag", "!!"); }, kKey, "nonce",
     "format"},
    {"no tag, and a bad ciphertext after it",
     [](const Json& p) { return with(without(p, {"tag"}), "ciphertext", "abcde"); }, kKey, "tag",
     "format"},
    {"no ciphertext", [](const Json& p) { return without(p, {"ciphertext"}); }, kKey,
     "ciphertext", "format"},
    {"a nonce that is a number", [](const Json& p) { return with(p, "nonce", 5); }, kKey,
     "nonce", "format"},
    {"a tag that is not whole base64", [](const Json& p) { return with(p, "tag", "abcde"); }, kKey,
     "base64", "format"},
    {"a ciphertext that is not whole base64",
     [](const Json& p) { return with(p, "ciphertext", "Zm9vY"); }, kKey, "base64", "format"},
    {"an empty nonce", [](const Json& p) { return with(p, "nonce", ""); }, kKey, "nonce", "format"},
    {"a twelve-byte nonce",
     [](const Json& p) { return with(p, "nonce", b64e(Bytes(12, 1))); },
     kKey, "authentication failed", "authentication"},
    {"the first fifteen bytes of the tag",
     [](const Json& p) { return with(p, "tag", truncated_tag(p, 15)); }, kKey,
     "authentication failed", "authentication"},
    {"the first twelve bytes of the tag",
     [](const Json& p) { return with(p, "tag", truncated_tag(p, 12)); }, kKey,
     "authentication failed", "authentication"},
    {"another key", [](const Json& p) { return p; }, coretest::pattern_bytes(32, 8),
     "authentication failed", "authentication"},
    {"the first half of the key", [](const Json& p) { return p; },
     Bytes(kKey.begin(), kKey.begin() + 16), "authentication failed", "authentication"},
    {"a key of twenty bytes", [](const Json& p) { return p; }, coretest::pattern_bytes(20),
     "got 20 bytes", "key material"},
    {"an empty key", [](const Json& p) { return p; }, Bytes{}, "got 0 bytes", "key material"},
};

// Each row must fail with the expected kind and fragment. The call's result is never read, so no
// row can hand back plaintext.
TEST(DecryptPackageToMemory, SaysWhatIsWrongAndGivesNoPlaintext) {
  const Json original = encrypt_bytes(coretest::bytes_of("secret weights"), kKey);
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    const Json package = c.package(original);
    const coretest::Failure failure =
        coretest::failure_of([&] { FileEncryptor::decrypt_package_to_memory(package, c.key); });
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_THAT(failure.message, HasSubstr(std::string(c.message)));
  }
}

// Starts from a fixture package that must decrypt, so each tampered copy differs from a known good
// package by exactly one bit.
TEST(DecryptPackageToMemory, EveryFlippedBitFailsAuthentication) {
  const auto manifest = coretest::fixture_json("packages.json");
  const Bytes key = coretest::from_hex(manifest["master_key"].get<std::string>());
  const Json original = FileEncryptor::load_package_from_file(coretest::fixture("package_compact.json"));
  ASSERT_EQ(coretest::hex_of(FileEncryptor::decrypt_package_to_memory(original, key)),
            manifest["plaintext"]);

  int tampered_copies = 0;
  for (const char* member : {"nonce", "tag", "ciphertext"}) {
    const Bytes bytes = b64d(member_text(original, member));
    for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
      Bytes flipped = bytes;
      // bit / 8 picks the byte and bit % 8 picks the bit within it. For example, bit 13 flips mask
      // 0x20 in byte 1.
      flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      const Json package = with(original, member, b64e(flipped));
      EXPECT_THAT([&] { FileEncryptor::decrypt_package_to_memory(package, key); },
                  ThrowsMessage<cofferly::AuthenticationError>(HasSubstr("authentication failed")))
          << member << " bit " << bit;
      ++tampered_copies;
    }
  }
  // 72 bytes in all, 16 of nonce, 16 of tag and 40 of ciphertext in the fixture, give 72 × 8 = 576
  // tampered copies.
  EXPECT_EQ(tampered_copies, (16 + 16 + 40) * 8);
}

// A large package written by hand with two-space indentation, its members reversed and an extra
// comment member, must still load and decrypt.
TEST(LoadPackageFromFile, ReadsALargePackageWhoseMembersStandInAnotherOrder) {
  coretest::TempDir dir;
  const Bytes weights = coretest::pattern_bytes(100000, 12);
  const Json package = encrypt_bytes(weights, kKey);
  Json reordered;
  for (const char* name : {"ciphertext", "tag", "nonce", "cipher", "version"}) {
    reordered[name] = package[name];
  }
  reordered["comment"] = "written by hand";
  coretest::write_file(dir / "model.enc", reordered.dump(2));

  const Json loaded = FileEncryptor::load_package_from_file(dir / "model.enc");
  EXPECT_EQ(coretest::hex_of(FileEncryptor::decrypt_package_to_memory(loaded, kKey)),
            coretest::hex_of(weights));
}

// Loading accepts any single JSON value, so an array loads. It is refused only when decryption
// looks for the nonce.
TEST(LoadPackageFromFile, AnArrayLoadsButFailsInDecryptionAtTheNonce) {
  coretest::TempDir dir;
  coretest::write_file(dir / "array.enc", "[1, 2]");
  const Json value = FileEncryptor::load_package_from_file(dir / "array.enc");
  EXPECT_EQ(value, Json::array({1, 2}));
  EXPECT_THAT([&] { FileEncryptor::decrypt_package_to_memory(value, kKey); },
              ThrowsMessage<std::exception>(HasSubstr("nonce")));
}

struct UnloadableCase {
  std::string_view name;
  std::string content;
};

// Each file fails to be exactly one JSON value: it is empty, cut short, holds two values, or holds
// bytes that are not valid UTF-8.
const UnloadableCase kUnloadable[] = {
    {"empty file", ""},
    {"truncated package", R"({"version": 1, "cipher": "AES-GCM", "nonce": "SBFf)"},
    {"two JSON values", "{} {}"},
    {"invalid UTF-8", "{\"nonce\": \"\xff\xfe\"}"},
};

TEST(LoadPackageFromFile, RefusesFilesThatAreNotOneJsonValue) {
  coretest::TempDir dir;
  for (const auto& c : kUnloadable) {
    coretest::write_file(dir / "bad.enc", c.content);
    EXPECT_THROW(FileEncryptor::load_package_from_file(dir / "bad.enc"), std::exception) << c.name;
  }
}

// The failure must name the full missing path.
TEST(LoadPackageFromFile, MissingFileFailsNamingThePath) {
  coretest::TempDir dir;
  const auto missing = dir / "absent.enc";
  EXPECT_THAT([&] { FileEncryptor::load_package_from_file(missing); },
              ThrowsMessage<std::exception>(HasSubstr(missing.string())));
}

}  // namespace
}  // namespace cofferly::encryption
