/*
 * Checks key derivation and the key record it reads. derive_key is compared with fixed known
 * answers, with a JSON fixture of vectors and with OpenSSL's PKCS5_PBKDF2_HMAC over SHA-256. It is
 * also checked for prefix behaviour, for tolerance of salt noise and of any prf value, and for
 * failure messages that name the unusable field. generate_keyinfo must draw a fresh 16-byte salt
 * and give a key that derive_key reproduces, also after a to_json/from_json round trip. The exact
 * text of to_json is pinned, and the tests fix what from_json and from_keyfile_member accept, fill
 * with defaults or refuse with FormatError.
 */
#include "cofferly/keymanager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "cofferly/utilities.hpp"
#include "test_support.hpp"

namespace cofferly::keymanager {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::ThrowsMessage;
using utilities::b64d;
using utilities::b64e;

// One derivation case. The salt is raw text that the test base64-encodes before it goes into a
// KeyInfo, and the expected key is hex to compare with hex_of's output.
struct KnownAnswer {
  std::string_view password;
  std::string_view salt;
  int iterations;
  int dklen;
  std::string_view key_hex;
};

// RFC 7914, section 11: the PBKDF2-HMAC-SHA256 test vectors.
constexpr KnownAnswer kRfc7914Vectors[] = {
    {"passwd", "salt", 1, 64,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {"Password", "NaCl", 80000, 64,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
     "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
};

TEST(DeriveKey, MatchesThePublishedPbkdf2Vectors) {
  for (const auto& v : kRfc7914Vectors) {
    // KeyInfo holds its salt as base64 text, so the raw salt bytes are encoded here and derive_key
    // decodes them again.
    const KeyInfo keyinfo(b64e(coretest::bytes_of(v.salt)), v.iterations, v.dklen);
    EXPECT_EQ(coretest::hex_of(KeyManager::derive_key(v.password, keyinfo)), v.key_hex)
        << v.password;
  }
}

// Empty and non-ASCII passwords, other lengths and counts, an empty salt.
TEST(DeriveKey, MatchesAnIndependentImplementation) {
  // Each fixture case already carries its salt as base64 text, so the JSON values go into KeyInfo
  // unchanged.
  const auto vectors = coretest::fixture_json("pbkdf2_vectors.json");
  for (const auto& v : vectors["cases"]) {
    const KeyInfo keyinfo(v["salt"], v["iterations"], v["dklen"]);
    // The password is taken out of the JSON value as text, and the expected key is the fixture's
    // hex string.
    EXPECT_EQ(coretest::hex_of(KeyManager::derive_key(v["password"].get<std::string>(), keyinfo)),
              v["key"])
        << v.dump();
  }
}

// The derivation's own HMAC loop against OpenSSL's PBKDF2, over passwords
// shorter and longer than a SHA-256 block, salts of odd lengths, the first
// counts, and lengths that end inside a block or span several.
TEST(DeriveKey, MatchesOpensslPbkdf2AcrossPasswordsSaltsCountsAndLengths) {
  // 64 bytes is exactly one SHA-256 block, which HMAC uses as its key directly, while 65 and 200
  // bytes exceed it and are hashed first. The last password is multi-byte UTF-8.
  const std::string passwords[] = {"", "pw", std::string(64, 'p'), std::string(65, 'q'),
                                   std::string(200, 'r'), "m\xc3\xb8t d\xc3\xa9 passe \xe2\x9c\x93"};
  const Bytes salts[] = {Bytes{}, coretest::pattern_bytes(16, 4), coretest::pattern_bytes(7, 5),
                         coretest::pattern_bytes(61, 6)};
  for (const std::string& password : passwords) {
    for (const Bytes& salt : salts) {
      for (int iterations : {1, 2, 1000}) {
        // A SHA-256 block of output is 32 bytes. 16 ends inside the first block, 33 spills one
        // byte into a second, 64 is two whole blocks and 100 ends inside the fourth.
        for (int dklen : {16, 32, 33, 64, 100}) {
          Bytes expected(static_cast<std::size_t>(dklen));
          // ASSERT ends the test if OpenSSL itself fails (it returns 1 on success), since there
          // would then be no reference to compare against.
          ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                      static_cast<int>(salt.size()), iterations, EVP_sha256(), dklen,
                                      expected.data()),
                    1);
          // 6 passwords × 4 salts × 3 counts × 5 lengths give 360 comparisons, each labelled by
          // sizes only.
          const KeyInfo keyinfo(b64e(salt), iterations, dklen);
          EXPECT_EQ(coretest::hex_of(KeyManager::derive_key(password, keyinfo)), coretest::hex_of(expected))
              << "password of " << password.size() << " bytes, salt of " << salt.size() << ", count "
              << iterations << ", length " << dklen;
        }
      }
    }
  }
}

// 24 base64 characters, which decode to 16 bytes. It is shared by the remaining derivation tests.
constexpr std::string_view kSalt = "wuOCpw2sH25TfaB/TP9NjA==";

TEST(DeriveKey, ShorterKeyIsAPrefixOfTheLongerOne) {
  const SecretBytes key16 = KeyManager::derive_key("pw", KeyInfo(kSalt, 1000, 16));
  const SecretBytes key32 = KeyManager::derive_key("pw", KeyInfo(kSalt, 1000, 32));
  ASSERT_THAT(key16, SizeIs(16));
  ASSERT_THAT(key32, SizeIs(32));
  // PBKDF2 fills its output block by block, so the 16-byte key equals the first 16 bytes of the
  // 32-byte one, which is 32 hex characters.
  EXPECT_EQ(coretest::hex_of(key16), coretest::hex_of(key32).substr(0, 32));
}

TEST(DeriveKey, IgnoresNonAlphabetCharactersInTheSaltAndThePrf) {
  // Built without a length, so the default applies; the variants pass 32 explicitly, which matches
  // that default as the to_json cases show.
  const std::string expected = coretest::hex_of(KeyManager::derive_key("pw", KeyInfo(kSalt, 1000)));
  // Spaces and line breaks, and a multi-byte character, inside the salt; and a prf of another
  // name, a number or null. All must give the same key, so derive_key skips non-alphabet
  // characters when decoding and the prf value does not change the derivation.
  const KeyInfo variants[] = {
      KeyInfo("wuOC pw2s\nH25T\tfaB/ TP9N jA==\n", 1000),
      KeyInfo("wuOC\xc3\xa9pw2sH25TfaB/TP9NjA==", 1000),
      KeyInfo(kSalt, 1000, 32, "PBKDF2-HMAC-SHA1"),
      KeyInfo(kSalt, 1000, 32, 7),
      KeyInfo(kSalt, 1000, 32, nullptr),
  };
  for (const auto& keyinfo : variants) {
    EXPECT_EQ(coretest::hex_of(KeyManager::derive_key("pw", keyinfo)), expected)
        << keyinfo.to_json();
  }
}

// kind is compared with coretest's classification of what was thrown, and message must appear as a
// substring of its text.
struct BadRecordCase {
  std::string_view name;
  KeyInfo keyinfo;
  std::string_view message;
  std::string_view kind;
};

// "wuOCp" is five characters, one more than a whole base64 group, so it cannot decode: a format
// failure. Fields of the wrong type are key-material failures that name the field.
const BadRecordCase kBadRecords[] = {
    {"undecodable salt", KeyInfo("wuOCp", 1000), "base64", "format"},
    {"salt that is not text", KeyInfo(5, 1000), "salt", "key material"},
    {"iterations as text", KeyInfo(kSalt, "1000"), "iterations", "key material"},
    {"iterations as a fraction", KeyInfo(kSalt, 1.5), "iterations", "key material"},
    {"iterations null", KeyInfo(kSalt, nullptr), "iterations", "key material"},
    {"dklen as text", KeyInfo(kSalt, 1000, "32"), "dklen", "key material"},
};

TEST(DeriveKey, SaysWhichFieldOfTheRecordIsUnusable) {
  for (const auto& c : kBadRecords) {
    SCOPED_TRACE(c.name);
    const coretest::Failure failure = coretest::failure_of([&] { KeyManager::derive_key("pw", c.keyinfo); });
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_THAT(failure.message, HasSubstr(std::string(c.message)));
  }
}

// Counts and lengths below 1 may give a key or a failure; never a crash or
// a key of another length than asked for.
TEST(DeriveKey, OutOfRangeCountsAndLengthsFailCleanlyOrGiveTheAskedLength) {
  // Counts 0 and -1 with the default length, then count 1 with lengths 0 and -1.
  const KeyInfo records[] = {KeyInfo(kSalt, 0), KeyInfo(kSalt, -1), KeyInfo(kSalt, 1, 0),
                             KeyInfo(kSalt, 1, -1)};
  for (const auto& keyinfo : records) {
    try {
      const SecretBytes key = KeyManager::derive_key("pw", keyinfo);
      // A negative length counts as zero bytes: dklen -1 expects max(-1, 0) = 0. The count records
      // keep the default length.
      EXPECT_EQ(static_cast<long long>(key.size()),
                std::max<long long>(keyinfo.dklen().get<long long>(), 0))
          << keyinfo.to_json();
    } catch (const std::exception& error) {
      // A refusal only needs to carry some message.
      EXPECT_STRNE(error.what(), "") << keyinfo.to_json();
    }
  }
}

TEST(GenerateKeyinfo, DrawsASaltAndGivesAKeyThatDerivesAgain) {
  const auto [keyinfo, key] = KeyManager::generate_keyinfo("p\xc3\xa4ssword", 1000);
  ASSERT_TRUE(keyinfo.salt().is_string());
  // 16 bytes make six base64 groups, 24 characters including two padding characters.
  EXPECT_THAT(keyinfo.salt().get<std::string>(), SizeIs(24));
  EXPECT_THAT(b64d(keyinfo.salt().get<std::string>()), SizeIs(16));
  EXPECT_EQ(keyinfo.iterations(), 1000);
  EXPECT_EQ(keyinfo.dklen(), 32);
  EXPECT_EQ(keyinfo.prf(), "PBKDF2-HMAC-SHA256");
  ASSERT_THAT(key, SizeIs(32));

  // The key must come back from the password and the record alone, then again after the record
  // goes through its JSON text, and a different password must give a different key.
  EXPECT_EQ(KeyManager::derive_key("p\xc3\xa4ssword", keyinfo), key);
  const KeyInfo reread = KeyInfo::from_json(keyinfo.to_json());
  EXPECT_EQ(reread, keyinfo);
  EXPECT_EQ(KeyManager::derive_key("p\xc3\xa4ssword", reread), key);
  EXPECT_NE(KeyManager::derive_key("passw\xc3\xb6rd", reread), key);
}

TEST(GenerateKeyinfo, EachCallDrawsANewSalt) {
  const auto [first_info, first_key] = KeyManager::generate_keyinfo("pw", 1000);
  const auto [second_info, second_key] = KeyManager::generate_keyinfo("pw", 1000);
  // The same password and count with another salt must give another key.
  EXPECT_NE(first_info.salt(), second_info.salt());
  EXPECT_NE(first_key, second_key);
}

TEST(GenerateKeyinfo, HonoursTheKeyLength) {
  const auto [keyinfo, key] = KeyManager::generate_keyinfo("pw", 1000, 16);
  EXPECT_EQ(keyinfo.dklen(), 16);
  EXPECT_THAT(key, SizeIs(16));
  EXPECT_EQ(KeyManager::derive_key("pw", keyinfo), key);
}

TEST(GenerateKeyinfo, DefaultsGiveTheHundredCharacterRecord) {
  const auto [keyinfo, key] = KeyManager::generate_keyinfo("");
  EXPECT_EQ(keyinfo.iterations(), 200000);
  EXPECT_THAT(key, SizeIs(32));
  // Salt 24 characters, six-digit count, two-digit length and the 18-character prf name add up to
  // exactly 100, as in the first kToJson case.
  EXPECT_THAT(keyinfo.to_json(), SizeIs(100));
}

struct ToJsonCase {
  KeyInfo keyinfo;
  std::string_view text;
};

const ToJsonCase kToJson[] = {
    {KeyInfo("AAAAAAAAAAAAAAAAAAAAAA==", 200000),
     R"({"salt": "AAAAAAAAAAAAAAAAAAAAAA==", "iterations": 200000, "dklen": 32, "prf": "PBKDF2-HMAC-SHA256"})"},
    {KeyInfo("c2FsdA==", 5, 16, "other"),
     R"({"salt": "c2FsdA==", "iterations": 5, "dklen": 16, "prf": "other"})"},
    {KeyInfo("caf\xc3\xa9", 1), R"({"salt": "caf\u00e9", "iterations": 1, "dklen": 32, "prf": "PBKDF2-HMAC-SHA256"})"},
};

TEST(KeyInfoToJson, WritesOneLineWithTheFourMembersInOrder) {
  for (const auto& c : kToJson) EXPECT_EQ(c.keyinfo.to_json(), c.text);
  EXPECT_THAT(kToJson[0].keyinfo.to_json(), SizeIs(100));
}

struct FromJsonCase {
  std::string_view name;
  std::string_view text;
  KeyInfo expected;
};

// Member order and white space do not matter. dklen and prf default to 32 and the SHA-256 name
// when absent, and values of other types are kept as they are, which leaves the refusal to
// derive_key (see kBadRecords).
const FromJsonCase kReadable[] = {
    {"all four members",
     R"({"salt": "c2FsdA==", "iterations": 5, "dklen": 16, "prf": "other"})",
     KeyInfo("c2FsdA==", 5, 16, "other")},
    {"only iterations and salt, in that order", R"({"iterations": 1000, "salt": "c2FsdA=="})",
     KeyInfo("c2FsdA==", 1000, 32, "PBKDF2-HMAC-SHA256")},
    {"indented, with surrounding white space",
     "\n {\n  \"salt\": \"c2FsdA==\",\n  \"iterations\": 1000\n}\n", KeyInfo("c2FsdA==", 1000)},
    {"a prf that is a number", R"({"salt": "c2FsdA==", "iterations": 1000, "prf": 7})",
     KeyInfo("c2FsdA==", 1000, 32, 7)},
    {"values of other types are carried", R"({"salt": 5, "iterations": "many", "dklen": null})",
     KeyInfo(5, "many", nullptr)},
};

TEST(KeyInfoFromJson, FillsFieldsByNameWithDefaultsForTheOptionalOnes) {
  for (const auto& c : kReadable) {
    EXPECT_EQ(KeyInfo::from_json(c.text), c.expected) << c.name;
  }
}

struct RefusedCase {
  std::string_view name;
  std::string_view text;
  std::string_view message;
};

constexpr RefusedCase kRefused[] = {
    {"no iterations", R"({"salt": "c2FsdA=="})", "iterations"},
    {"no salt", R"({"iterations": 1000})", "salt"},
    {"a fifth member",
     R"({"salt": "c2FsdA==", "iterations": 1, "dklen": 32, "prf": "x", "created_at": "now"})",
     "created_at"},
    {"an array", "[1, 2]", "object"},
    {"null", "null", "object"},
    {"a string", R"("{}")", "object"},
    {"a number", "42", "object"},
    {"not JSON", R"({"salt": )", "line 1"},
    {"empty text", "", "line 1"},
};

TEST(KeyInfoFromJson, RefusesWhatIsNotARecord) {
  for (const auto& c : kRefused) {
    EXPECT_THAT([&] { KeyInfo::from_json(c.text); },
                ThrowsMessage<cofferly::FormatError>(HasSubstr(std::string(c.message))))
        << c.name;
  }
}

// A keyfile member is accepted only as a string that holds the record's JSON text, which is then
// parsed.
TEST(KeyInfoFromKeyfileMember, TakesTextButNotANestedObject) {
  const std::string text = R"({"salt": "c2FsdA==", "iterations": 1000})";
  EXPECT_EQ(KeyInfo::from_keyfile_member(Json(text)), KeyInfo("c2FsdA==", 1000));
  // The parsed object of the same text is refused, like a number and null, with a message naming
  // keyinfo.
  for (const Json& member : {Json::parse(text), Json(1000), Json(nullptr)}) {
    EXPECT_THAT([&] { KeyInfo::from_keyfile_member(member); },
                ThrowsMessage<cofferly::FormatError>(HasSubstr("keyinfo")))
        << member.dump();
  }
}

}  // namespace
}  // namespace cofferly::keymanager
