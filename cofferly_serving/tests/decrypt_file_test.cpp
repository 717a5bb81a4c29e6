// POST /decrypt-file over HTTP: which key it takes, the plaintext it sends
// back, round trips with POST /encrypt-file and the core library, and the
// temporary package file that must never stay behind.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <variant>

#include "cofferly/encryption.hpp"
#include "hex.hpp"
#include "json_text.hpp"
#include "service_test_support.hpp"

namespace service_test {
namespace {

using cofferly::encryption::FileEncryptor;

using namespace std::string_literals;

// The s suffix keeps the NUL and the 0xff byte inside the string, so downloads are checked byte
// for byte.
const std::string kPlaintext = "the original model bytes\n\x00\xff"s;

// The package JSON is written either compact on one line or indented, to show that decryption
// takes either layout.
enum class Layout { one_line, indented };

// A package of `plaintext` under the key, as the core library makes it.
std::string package_under(const std::string& key_hex, Layout layout, const std::string& plaintext = kPlaintext) {
  std::istringstream input(plaintext);
  // The key arrives as hex and is decoded to bytes for the library; the package is then written
  // out in the chosen layout.
  const Json package = FileEncryptor::encrypt_file_to_package(input, std::nullopt, cofferly::hex::decode(key_hex));
  return layout == Layout::one_line ? cofferly::json_text::compact(package) : cofferly::json_text::indented(package);
}

// The file part always comes first, so the text fields arrive after it and reach the upload only
// when the form is finished.
std::vector<Part> decrypt_form(const std::string& package, const std::optional<std::string>& master_key_content,
                               const std::optional<std::string>& password,
                               const std::optional<std::string>& keyfile_content) {
  std::vector<Part> parts{{"file", package, "whatever-name.enc"}};
  if (master_key_content) parts.push_back({"master_key_content", *master_key_content, ""});
  if (password) parts.push_back({"password", *password, ""});
  if (keyfile_content) parts.push_back({"keyfile_content", *keyfile_content, ""});
  return parts;
}

// The body is compared with `==` rather than EXPECT_EQ, so a mismatch prints only the size and not
// megabytes of bytes.
void expect_plaintext_download(const httplib::Result& reply, const std::string& plaintext) {
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reply->get_header_value("Content-Disposition"), "attachment; filename=model_decrypted.pt");
  EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-cache");
  EXPECT_TRUE(reply->body == plaintext) << "plaintext differs; " << reply->body.size() << " bytes";
}

std::string random_bytes(std::size_t size) {
  // The fixed seed makes the same bytes on every run; each byte keeps the low 8 bits of a 64-bit
  // draw.
  std::mt19937_64 generator(42);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// default_master_key is the server's configured default, package_key is the hex key the package is
// made under, and opens says whether decryption must succeed.
struct KeyChoice {
  std::string what;
  std::optional<std::string> default_master_key;
  std::string package_key;  // hex
  Layout layout;
  std::optional<std::string> master_key_content;
  std::optional<std::string> password;
  std::optional<std::string> keyfile_content;
  bool opens;
};

// The cases trace precedence. A sent master key wins even beside broken fields. A password with a
// key file beats the default. A password alone, or no fields, falls to the default. A key file
// without a password keeps the default out.
TEST(DecryptFile, ChoosesTheSentKeyElseTheKeyFileElseTheDefault) {
  const OwnTmpdir tmpdir;
  const Keys& k = keys();
  const std::optional<std::string> none;
  std::string upper_sent = k.sent_hex;
  // Upper-case hex of the same key must open the package too.
  for (char& c : upper_sent) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const std::vector<KeyChoice> cases = {
      {"master key alone", none, k.sent_hex, Layout::one_line, k.sent_hex, none, none, true},
      {"master key in upper case", none, k.sent_hex, Layout::indented, upper_sent, none, none, true},
      {"master key beside a wrong password and a broken key file", k.default_hex, k.sent_hex, Layout::indented,
       k.sent_hex, "wrong", "{broken", true},
      {"password and key file, default set", k.default_hex, k.derived_hex, Layout::one_line, none, "pw",
       k.keyfile_content, true},
      {"password alone, default set", k.default_hex, k.default_hex, Layout::indented, none, "pw", none, true},
      {"file alone, default set", k.default_hex, k.default_hex, Layout::one_line, none, none, none, true},
      {"every field sent empty, default set", k.default_hex, k.default_hex, Layout::one_line, "", "", "", true},
      {"key file without password keeps the default out", k.default_hex, k.default_hex, Layout::one_line, none, none,
       k.keyfile_content, false},
      {"key file with a wrong password", none, k.derived_hex, Layout::one_line, none, "wrong", k.keyfile_content,
       false},
      {"file alone, no default", none, k.sent_hex, Layout::one_line, none, none, none, false},
      {"wrong master key", k.sent_hex, k.sent_hex, Layout::one_line, k.default_hex, none, none, false},
      {"master key that is not hex", none, k.sent_hex, Layout::one_line, "xyz", none, none, false},
      {"default that is not hex", std::string(64, 'z'), k.sent_hex, Layout::one_line, none, none, none, false},
  };
  for (const KeyChoice& choice : cases) {
    SCOPED_TRACE(choice.what);
    // Each case gets a new server, since the default key is fixed when the routes are registered.
    const ServedApp app(choice.default_master_key);
    const httplib::Result reply =
        post_form(app, "/decrypt-file",
                  decrypt_form(package_under(choice.package_key, choice.layout), choice.master_key_content,
                               choice.password, choice.keyfile_content));
    if (choice.opens) {
      expect_plaintext_download(reply, kPlaintext);
    } else {
      // A refusal need only carry a non-empty error detail.
      EXPECT_FALSE(error_detail(reply).empty());
    }
    // Whether the case succeeded or failed, no temporary package file may remain.
    EXPECT_TRUE(tmpdir.files().empty());
  }
}

TEST(DecryptFile, RefusesUploadsThatAreNoIntactPackageAndLeavesNoFileBehind) {
  const OwnTmpdir tmpdir;
  const ServedApp app(std::nullopt);
  const std::string key = keys().sent_hex;

  Json altered_ciphertext = cofferly::json_text::parse(package_under(key, Layout::one_line));
  std::string ciphertext = altered_ciphertext["ciphertext"].get<std::string>();
  // Swapping A and B always changes the first character, so authentication of the package must
  // fail; the tag is altered the same way below.
  ciphertext[0] = ciphertext[0] == 'A' ? 'B' : 'A';
  altered_ciphertext["ciphertext"] = ciphertext;
  Json altered_tag = cofferly::json_text::parse(package_under(key, Layout::one_line));
  std::string tag = altered_tag["tag"].get<std::string>();
  tag[0] = tag[0] == 'A' ? 'B' : 'A';
  altered_tag["tag"] = tag;

  const std::vector<std::pair<std::string, std::string>> uploads = {
      {"not JSON", "this is no package"},
      {"JSON that is no object", "[1, 2]"},
      {"an object without ciphertext", R"({"version": 1, "nonce": "AAAAAAAAAAAAAAAAAAAAAA=="})"},
      {"altered ciphertext", cofferly::json_text::compact(altered_ciphertext)},
      {"altered tag", cofferly::json_text::compact(altered_tag)},
  };
  for (const auto& [what, upload] : uploads) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(error_detail(post_form(app, "/decrypt-file", decrypt_form(upload, key, std::nullopt, std::nullopt)))
                     .empty());
    EXPECT_TRUE(tmpdir.files().empty());
  }
}

// TMPDIR points at a directory that does not exist, so creating the temporary file fails, and the
// error detail must name the directory.
TEST(DecryptFile, WritesItsTemporaryPackageFileWhereTmpdirPoints) {
  const OwnTmpdir tmpdir;
  const ServedApp app(std::nullopt);
  ::setenv("TMPDIR", (tmpdir.path() / "missing").c_str(), 1);
  const httplib::Result reply =
      post_form(app, "/decrypt-file", decrypt_form(package_under(keys().sent_hex, Layout::one_line), keys().sent_hex,
                                                   std::nullopt, std::nullopt));
  const std::string detail = error_detail(reply);
  EXPECT_NE(detail.find("missing"), std::string::npos) << detail;
}

TEST(DecryptFile, GivesBackWhatEncryptFileTookWithAKeyFileFromGenerateKeyfile) {
  const OwnTmpdir tmpdir;
  const ServedApp app(std::nullopt);
  const httplib::Result generated =
      app.client()->Post("/generate-keyfile", R"({"password": "s3cret", "iterations": 2000})", "application/json");
  ASSERT_TRUE(generated);
  const std::string keyfile_content =
      cofferly::json_text::parse(generated->body)["keyfile_content"].get<std::string>();

  // Several pieces on the wire each way.
  const std::string model = random_bytes(5 * 1024 * 1024 + 7);
  // The key file comes from the generate route and goes with its password into both upload routes.
  const httplib::Result encrypted = post_form(
      app, "/encrypt-file", {{"file", model, "model.pt"}, {"password", "s3cret", ""}, {"keyfile_content", keyfile_content, ""}});
  ASSERT_TRUE(encrypted);
  ASSERT_EQ(encrypted->status, 200) << encrypted->body;

  expect_plaintext_download(post_form(app, "/decrypt-file", decrypt_form(encrypted->body, std::nullopt, "s3cret", keyfile_content)),
                            model);
  EXPECT_TRUE(tmpdir.files().empty());
}

// The reply body, saved to disk, must open with the library's own file decryption under the same
// master key.
TEST(DecryptFile, TheSavedReplyOfEncryptFileIsAPackageFileForTheCoreLibrary) {
  const TempDir dir;
  const ServedApp app(std::nullopt);
  const httplib::Result encrypted = post_form(
      app, "/encrypt-file", {{"file", kPlaintext, "model.pt"}, {"master_key_content", keys().sent_hex, ""}});
  ASSERT_TRUE(encrypted);
  ASSERT_EQ(encrypted->status, 200) << encrypted->body;
  write_file(dir.path() / "model.enc", encrypted->body);

  const auto plain = FileEncryptor::decrypt_file_with_keyfile(
      {.encrypted_path = (dir.path() / "model.enc").string(),
       .keyfile_content = std::nullopt,
       .password = std::nullopt,
       .return_bytes_io = false,
       .master_key_content = keys().sent_hex,
       .master_key_file = std::nullopt});
  // std::get throws if the result holds another alternative, which fails the test.
  const cofferly::Bytes& bytes = std::get<cofferly::Bytes>(plain);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kPlaintext);
}

// An empty plaintext must still come back as status 200 with the download headers and an empty
// body.
TEST(DecryptFile, AnEmptyPlaintextIsAnEmptyDownload) {
  const ServedApp app(std::nullopt);
  expect_plaintext_download(
      post_form(app, "/decrypt-file",
                decrypt_form(package_under(keys().sent_hex, Layout::indented, ""), keys().sent_hex, std::nullopt,
                             std::nullopt)),
      "");
}

}  // namespace
}  // namespace service_test
