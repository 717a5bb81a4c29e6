#include "package_stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cofferly/encryption.hpp"
#include "cofferly/json_text.hpp"
#include "test_support.hpp"

namespace cofferly::package_stream {
namespace {

using encryption::FileEncryptor;
using ::testing::HasSubstr;
using Status = Decryption::Status;

const Bytes kKey = coretest::pattern_bytes(32, 11);

// The streams with the key handed over as the commands hand it.
void encrypt_file(const std::filesystem::path& input, const std::filesystem::path& output, const Bytes& key) {
  package_stream::encrypt_file(input, output, keymanager::CipherKey(key));
}
Decryption decrypt_file(const std::filesystem::path& input, const std::filesystem::path& output, const Bytes& key) {
  return package_stream::decrypt_file(input, output, keymanager::CipherKey(key));
}

// Sizes around the 3 MiB pieces the stream works in, and the small ones:
// the head shifts the base64 text against the pieces, so groups are cut.
class StreamRoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StreamRoundTrip, WritesWhatTheInMemoryPathReadsAndReadsWhatItWrites) {
  coretest::TempDir dir;
  Bytes plaintext = coretest::pattern_bytes(GetParam(), 3);
  coretest::write_file(dir / "plain", coretest::text_of(plaintext));

  encrypt_file(dir / "plain", dir / "streamed.enc", kKey);
  Json package = FileEncryptor::load_package_from_file(dir / "streamed.enc");
  EXPECT_EQ(FileEncryptor::decrypt_package_to_memory(package, kKey), plaintext);
  EXPECT_EQ(coretest::read_file(dir / "streamed.enc"), json_text::compact(package));

  FileEncryptor::encrypt_file_to_package(std::filesystem::path(dir / "plain"),
                                         (dir / "memory.enc").string(), kKey);
  Decryption result = decrypt_file(dir / "memory.enc", dir / "out", kKey);
  EXPECT_EQ(result.status, Status::decrypted);
  EXPECT_EQ(result.plaintext_size, plaintext.size());
  EXPECT_EQ(coretest::read_file(dir / "out"), coretest::text_of(plaintext));
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamRoundTrip,
                         ::testing::Values(0, 1, 2, 3, 47, 48, 49, 1000, (3u << 20) - 1, 3u << 20,
                                           (3u << 20) + 1, (7u << 20) + 5));

TEST(StreamDecryption, WrongKeyWritesNothing) {
  coretest::TempDir dir;
  coretest::write_file(dir / "plain", "secret weights");
  encrypt_file(dir / "plain", dir / "p.enc", kKey);
  coretest::write_file(dir / "out", "earlier");

  Decryption result = decrypt_file(dir / "p.enc", dir / "out", coretest::pattern_bytes(32, 12));
  EXPECT_EQ(result.status, Status::authentication_failed);
  EXPECT_THAT(result.failure, HasSubstr("authentication failed"));
  EXPECT_EQ(coretest::read_file(dir / "out"), "earlier");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"out", "p.enc", "plain"}));
}

// Every layout the stream does not follow is left to the in-memory path,
// with nothing written; the ones that are still packages decrypt there.
TEST(StreamDecryption, LeavesOtherLayoutsToTheInMemoryPath) {
  coretest::TempDir dir;
  coretest::write_file(dir / "plain", coretest::text_of(coretest::pattern_bytes(6000, 5)));
  encrypt_file(dir / "plain", dir / "p.enc", kKey);
  Json package = FileEncryptor::load_package_from_file(dir / "p.enc");
  std::string compact = coretest::read_file(dir / "p.enc");
  std::string ciphertext = package["ciphertext"].get<std::string>();
  std::string wrapped = ciphertext;
  wrapped.insert(76, "\\n");

  Json reordered = Json::object();
  for (const char* name : {"ciphertext", "tag", "nonce", "cipher", "version"}) reordered[name] = package[name];
  Json escaped = package;
  escaped["ciphertext"] = ciphertext;

  struct Case {
    const char* name;
    std::string text;
    bool decrypts_in_memory;
  };
  const Case cases[] = {
      {"members in another order", json_text::compact(reordered), true},
      {"line breaks in the base64", compact.substr(0, compact.find(ciphertext)) + wrapped + "\"}", true},
      {"a member after the ciphertext", compact.substr(0, compact.size() - 1) + ", \"x\": 1}", true},
      {"an escaped slash in a member", compact.substr(0, compact.size() - 1) + ", \"x\": \"a\\/b\"}", false},
      {"truncated", compact.substr(0, compact.size() - 100), false},
      {"no closing brace", compact.substr(0, compact.size() - 1), false},
      {"text after the package", compact + " x", false},
      {"a JSON array", "[1, 2]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coretest::write_file(dir / "case.enc", c.text);
    Decryption result = decrypt_file(dir / "case.enc", dir / "out", kKey);
    EXPECT_EQ(result.status, Status::not_streamable);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    if (c.decrypts_in_memory) {
      Json loaded = FileEncryptor::load_package_from_file(dir / "case.enc");
      EXPECT_EQ(FileEncryptor::decrypt_package_to_memory(loaded, kKey), coretest::pattern_bytes(6000, 5));
    }
  }
}

TEST(StreamDecryption, FollowsTheIndentedLayoutTheServiceSends) {
  coretest::TempDir dir;
  Bytes plaintext = coretest::pattern_bytes(5000, 9);
  coretest::write_file(dir / "plain", coretest::text_of(plaintext));
  Json package = FileEncryptor::encrypt_file_to_package(std::filesystem::path(dir / "plain"), std::nullopt, kKey);
  coretest::write_file(dir / "p.enc", json_text::indented(package));

  EXPECT_EQ(decrypt_file(dir / "p.enc", dir / "out", kKey).status, Status::decrypted);
  EXPECT_EQ(coretest::read_file(dir / "out"), coretest::text_of(plaintext));
}

TEST(StreamDecryption, LeavesKeysTheCipherRefusesToTheInMemoryPath) {
  coretest::TempDir dir;
  coretest::write_file(dir / "plain", "x");
  encrypt_file(dir / "plain", dir / "p.enc", kKey);
  EXPECT_EQ(decrypt_file(dir / "p.enc", dir / "out", coretest::pattern_bytes(20)).status,
            Status::not_streamable);
}

TEST(StreamEncryption, FailsBeforeWritingOnAMissingInputOrAWrongKeyLength) {
  coretest::TempDir dir;
  EXPECT_THAT([&] { encrypt_file(dir / "missing", dir / "p.enc", kKey); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("missing")));
  coretest::write_file(dir / "plain", "x");
  EXPECT_THAT([&] { encrypt_file(dir / "plain", dir / "p.enc", coretest::pattern_bytes(20)); },
              ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr("got 20 bytes")));
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"plain"}));
}

TEST(StreamEncryption, InPlaceKeepsTheInputUntilThePackageIsComplete) {
  coretest::TempDir dir;
  coretest::write_file(dir / "model", "weights");
  encrypt_file(dir / "model", dir / "model", kKey);
  Json package = FileEncryptor::load_package_from_file(dir / "model");
  EXPECT_EQ(coretest::text_of(FileEncryptor::decrypt_package_to_memory(package, kKey)), "weights");
}

}  // namespace
}  // namespace cofferly::package_stream
