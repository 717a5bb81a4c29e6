// POST /encrypt-file over HTTP: which key it takes, and the package it
// sends back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "cofferly/encryption.hpp"
#include "hex.hpp"
#include "json_text.hpp"
#include "service_test_support.hpp"

namespace service_test {
namespace {

using namespace std::string_literals;

// The s suffix makes the whole literal a std::string, so the NUL byte and the bytes after it stay
// in the upload.
const std::string kUpload = "weights\x00\x01\x02 of a small model"s;

std::string upper(std::string text) {
  // Each char goes through unsigned char first, so bytes above 127 never reach toupper as negative
  // values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The file part always comes first, named model.pt. nullopt leaves a field out entirely, while ""
// sends it empty, and the key-choice cases rely on that difference.
std::vector<Part> encrypt_form(const std::optional<std::string>& master_key_content,
                               const std::optional<std::string>& password,
                               const std::optional<std::string>& keyfile_content, const std::string& upload = kUpload) {
  std::vector<Part> parts{{"file", upload, "model.pt"}};
  if (master_key_content) parts.push_back({"master_key_content", *master_key_content, ""});
  if (password) parts.push_back({"password", *password, ""});
  if (keyfile_content) parts.push_back({"keyfile_content", *keyfile_content, ""});
  return parts;
}

// A successful reply is a JSON attachment named model.enc. It is pretty-printed with two-space
// indentation and holds exactly version, cipher, nonce, tag and ciphertext, in that order.
void expect_package_download(const httplib::Result& reply) {
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(reply->get_header_value("Content-Disposition"), "attachment; filename=model.enc");
  EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-cache");
  // Indented by two spaces, members in the package's order.
  EXPECT_TRUE(reply->body.starts_with("{\n  \"version\": 1,\n  \"cipher\": \"AES-GCM\",\n  \"nonce\": \""))
      << reply->body;
  // The body closes on the last string value, a newline and "}", with no trailing newline.
  EXPECT_TRUE(reply->body.ends_with("\"\n}")) << reply->body;
  const Json package = cofferly::json_text::parse(reply->body);
  std::vector<std::string> members;
  for (const auto& [name, value] : package.items()) members.push_back(name);
  // The expected order is not alphabetical, so this check also needs the Json type to keep members
  // in the order they were parsed.
  EXPECT_EQ(members, (std::vector<std::string>{"version", "cipher", "nonce", "tag", "ciphertext"}));
}

// A case sets the service's default key and the form fields sent. expected_key is the hex key that
// must open the package, or nullopt when an error reply is required.
struct KeyChoice {
  std::string what;
  std::optional<std::string> default_master_key;
  std::optional<std::string> master_key_content;
  std::optional<std::string> password;
  std::optional<std::string> keyfile_content;
  std::optional<std::string> expected_key;  // hex; nothing: the error reply
};

// The sent master key wins over everything else. Next comes a password together with a key file,
// both non-empty, and only then the default. A wrong password and a broken key file beside a valid
// master key are ignored. A present but invalid master key or default is an error, not a
// fall-through.
TEST(EncryptFile, ChoosesTheSentKeyThenThePasswordWithTheKeyFileThenTheDefault) {
  const Keys& k = keys();
  // 64 'z' characters have the length of a 32-byte key in hex, so only the hex check can reject
  // them.
  const std::string no_hex(64, 'z');
  // The first 32 hex digits decode to 16 bytes, an AES-128 key. The 40-digit case below decodes to
  // 20 bytes, which no AES size takes.
  const std::string aes128_key = k.sent_hex.substr(0, 32);
  const std::optional<std::string> none;

  const std::vector<KeyChoice> cases = {
      {"master key alone", none, k.sent_hex, none, none, k.sent_hex},
      {"master key in upper case", none, upper(k.sent_hex), none, none, k.sent_hex},
      {"32 hex digits: AES-128", none, aes128_key, none, none, aes128_key},
      {"master key beside a wrong password and a broken key file", k.default_hex, k.sent_hex, "wrong", "{broken",
       k.sent_hex},
      {"password and key file, default set", k.default_hex, none, "pw", k.keyfile_content, k.derived_hex},
      {"password and key file, no default", none, none, "pw", k.keyfile_content, k.derived_hex},
      {"password alone, default set", k.default_hex, none, "pw", none, k.default_hex},
      {"key file alone, default set", k.default_hex, none, none, k.keyfile_content, k.default_hex},
      {"every field sent empty, default set", k.default_hex, "", "", "", k.default_hex},
      {"file alone, default set", k.default_hex, none, none, none, k.default_hex},
      {"file alone, no default", none, none, none, none, none},
      {"password alone, no default", none, none, "pw", none, none},
      {"key file alone, no default", none, none, none, k.keyfile_content, none},
      {"key file and an empty password, no default", none, none, "", k.keyfile_content, none},
      {"master key that is not hex", k.default_hex, no_hex, none, none, none},
      {"master key of 20 bytes", none, k.sent_hex.substr(0, 40), none, none, none},
      {"default that is not hex", no_hex, none, none, none, none},
      {"key file that is not JSON", none, none, "pw", "not json", none},
      {"key file without keyinfo", none, none, "pw", R"({"created_at": "2026-01-01"})", none},
      {"key file whose keyinfo is an object", none, none, "pw",
       R"({"keyinfo": {"salt": "AAAAAAAAAAAAAAAAAAAAAA==", "iterations": 1000}})", none},
  };
  for (const KeyChoice& choice : cases) {
    SCOPED_TRACE(choice.what);
    // A new app is started for each case, because the default master key is fixed when it is
    // served.
    const ServedApp app(choice.default_master_key);
    const httplib::Result reply =
        post_form(app, "/encrypt-file", encrypt_form(choice.master_key_content, choice.password, choice.keyfile_content));
    if (choice.expected_key) {
      expect_package_download(reply);
      // Getting the upload back with exactly this key shows which key the service chose.
      EXPECT_EQ(open_package(reply->body, *choice.expected_key), kUpload);
    } else {
      // Only the presence of an error detail is checked, not its wording.
      EXPECT_FALSE(error_detail(reply).empty());
    }
  }
}

// The parts are sent in exactly this order. A repeated name is sent twice, and the cases expect
// the last value to count.
struct PartOrder {
  std::string what;
  std::vector<Part> parts;  // "file" stands for the upload
  std::string expected_key;
};

// Fields before the file settle the key while the file arrives; fields
// after it still count, as in any order of the form.
TEST(EncryptFile, TakesTheKeyFieldsWhereverTheyComeInTheForm) {
  const Keys& k = keys();
  // The upload is 3 MiB plus 5 bytes (3145733 bytes), so the fields placed before it are read well
  // before it finishes arriving.
  std::string upload(3 * 1024 * 1024 + 5, '\0');
  // (i*7919)>>3, truncated to a char, gives a varying byte pattern. For example, i = 1 gives 989,
  // stored as 221. A decryption that garbled or reordered data would not reproduce it.
  for (std::size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<char>(i * 7919 >> 3);
  const Part file{"file", upload, "model.pt"};
  const std::vector<PartOrder> cases = {
      {"master key first", {{"master_key_content", k.sent_hex, ""}, file}, k.sent_hex},
      {"password and key file first", {{"password", "pw", ""}, {"keyfile_content", k.keyfile_content, ""}, file},
       k.derived_hex},
      {"password and key file first, master key after",
       {{"password", "pw", ""}, {"keyfile_content", k.keyfile_content, ""}, file, {"master_key_content", k.sent_hex, ""}},
       k.sent_hex},
      {"master key first, sent again after", {{"master_key_content", k.default_hex, ""}, file,
                                              {"master_key_content", k.sent_hex, ""}},
       k.sent_hex},
      {"a master key that is no hex first, mended after",
       {{"master_key_content", "zz", ""}, file, {"master_key_content", k.sent_hex, ""}}, k.sent_hex},
      {"master key first, emptied after: the default",
       {{"master_key_content", k.sent_hex, ""}, file, {"master_key_content", "", ""}}, k.default_hex},
      {"two files: the last counts", {{"master_key_content", k.sent_hex, ""}, {"file", "first", "a"}, file}, k.sent_hex},
  };
  // One app serves every case. Its default key is set so the case that empties the master key
  // afterwards has a default to fall back to.
  const ServedApp app(k.default_hex);
  for (const PartOrder& order : cases) {
    SCOPED_TRACE(order.what);
    const httplib::Result reply = post_form(app, "/encrypt-file", order.parts);
    expect_package_download(reply);
    // The comparison is wrapped in EXPECT_TRUE, so a mismatch does not print two 3 MB strings.
    EXPECT_TRUE(open_package(reply->body, order.expected_key) == upload);
  }
}

// A key length AES cannot take is never derived (a billion bytes would take
// hours): the cipher refuses it with its own message, on both routes.
TEST(EncryptFile, AKeyFileForAKeyLengthTheCipherCannotTakeFailsAtOnce) {
  // keyinfo is a JSON text stored as a string member of the key file, not as a nested object.
  // dklen asks for a key of a billion bytes.
  const std::string keyinfo = R"({"salt": "c2FsdA==", "iterations": 200000, "dklen": 1000000000})";
  const std::string keyfile = cofferly::json_text::compact(Json{{"keyinfo", keyinfo}, {"created_at", "x"}});
  std::istringstream plaintext(kUpload);
  // A real package, encrypted with the sent key, gives /decrypt-file a valid upload, so the key
  // length is the only thing left to fail.
  const std::string package = cofferly::json_text::compact(cofferly::encryption::FileEncryptor::encrypt_file_to_package(
      plaintext, std::nullopt, cofferly::hex::decode(keys().sent_hex)));
  const ServedApp app(std::nullopt);
  for (const std::string path : {"/encrypt-file", "/decrypt-file"}) {
    SCOPED_TRACE(path);
    const httplib::Result reply = post_form(
        app, path, {{"password", "pw", ""}, {"keyfile_content", keyfile, ""}, {"file", package, "m"}});
    // Both routes must give this exact message. It shows the length is checked before any
    // derivation runs.
    EXPECT_EQ(error_detail(reply), "invalid master key: it must be 16, 24 or 32 bytes, got 1000000000 bytes");
  }
}

// Even an empty upload gives the full package, with its nonce and tag, and it opens back to an
// empty string.
TEST(EncryptFile, AnEmptyUploadGivesAnEmptyCiphertext) {
  const ServedApp app(std::nullopt);
  const httplib::Result reply =
      post_form(app, "/encrypt-file", encrypt_form(keys().sent_hex, std::nullopt, std::nullopt, ""));
  expect_package_download(reply);
  EXPECT_EQ(cofferly::json_text::parse(reply->body)["ciphertext"], "");
  EXPECT_EQ(open_package(reply->body, keys().sent_hex), "");
}

TEST(EncryptFile, LeavesNoFileInTheTemporaryDirectory) {
  const OwnTmpdir tmpdir;
  const ServedApp app(std::nullopt);
  expect_package_download(post_form(app, "/encrypt-file", encrypt_form(keys().sent_hex, std::nullopt, std::nullopt)));
  // "0g" is not hex, so this request is refused after its upload is received. The directory must
  // then be empty after both a served and a refused request.
  error_detail(post_form(app, "/encrypt-file", encrypt_form("0g", std::nullopt, std::nullopt)));
  EXPECT_TRUE(tmpdir.files().empty());
}

}  // namespace
}  // namespace service_test
