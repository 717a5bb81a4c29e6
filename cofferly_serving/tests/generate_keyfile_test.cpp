// POST /generate-keyfile and GET /health over HTTP.

#include <gtest/gtest.h>

#include "hex.hpp"
#include "json_text.hpp"
#include "cofferly/keymanager.hpp"
#include "service_test_support.hpp"

namespace service_test {
namespace {

using cofferly::keymanager::KeyInfo;
using cofferly::keymanager::KeyManager;

Json post_generate(const ServedApp& app, const std::string& body) {
  const httplib::Result reply = app.client()->Post("/generate-keyfile", body, "application/json");
  // With no reply, a null Json comes back, so the callers' object checks fail instead of reading a
  // missing response.
  if (!reply) return Json();
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  return cofferly::json_text::parse(reply->body);
}

TEST(GenerateKeyfile, RepliesWithAOneLineKeyFileAndTheMasterKeyThatItsPasswordDerives) {
  const ServedApp app(keys().default_hex);  // the default key plays no part here
  // The unknown "extra" member is accepted and ignored.
  const Json reply = post_generate(app, R"({"password": "correct horse", "extra": [1, 2]})");

  ASSERT_TRUE(reply.is_object());
  ASSERT_EQ(reply.size(), 2u);
  // The reply holds exactly two members, keyfile_content then master_key, in that order.
  EXPECT_EQ(reply.begin().key(), "keyfile_content");
  EXPECT_EQ(std::next(reply.begin()).key(), "master_key");

  const std::string keyfile_content = reply["keyfile_content"].get<std::string>();
  const std::string master_key = reply["master_key"].get<std::string>();
  EXPECT_EQ(keyfile_content.find('\n'), std::string::npos);
  // Not <regex>: with the sanitizers, g++ 12 warns inside it (-Wmaybe-uninitialized).
  EXPECT_EQ(master_key.size(), 64u);
  EXPECT_EQ(master_key.find_first_not_of("0123456789abcdef"), std::string::npos) << master_key;

  const Json keyfile = cofferly::json_text::parse(keyfile_content);
  ASSERT_EQ(keyfile.size(), 2u);
  EXPECT_EQ(keyfile.begin().key(), "keyinfo");
  EXPECT_EQ(std::next(keyfile.begin()).key(), "created_at");
  // created_at must carry a UTC offset of +00:00.
  EXPECT_TRUE(keyfile["created_at"].get<std::string>().ends_with("+00:00"));

  const KeyInfo keyinfo = KeyInfo::from_keyfile_member(keyfile["keyinfo"]);
  EXPECT_EQ(keyinfo.iterations(), 200000);
  EXPECT_EQ(keyinfo.dklen(), 32);
  // Deriving again from the password and the returned keyinfo must give the same master key. That
  // shows the key comes from the password, not from the default key.
  EXPECT_EQ(cofferly::hex::encode(KeyManager::derive_key("correct horse", keyinfo)), master_key);
}

TEST(GenerateKeyfile, TakesTheIterationCountAndANewSaltEachTime) {
  const ServedApp app(std::nullopt);
  // An empty password is accepted.
  const Json first = post_generate(app, R"({"password": "", "iterations": 1000})");
  const Json second = post_generate(app, R"({"password": "", "iterations": 1000})");

  const auto keyinfo_of = [](const Json& reply) {
    return KeyInfo::from_keyfile_member(cofferly::json_text::parse(reply["keyfile_content"].get<std::string>())["keyinfo"]);
  };
  EXPECT_EQ(keyinfo_of(first).iterations(), 1000);
  // The same password and iteration count still give a new salt, and so a different master key, on
  // each call.
  EXPECT_NE(keyinfo_of(first).salt(), keyinfo_of(second).salt());
  EXPECT_NE(first["master_key"], second["master_key"]);
}

TEST(GenerateKeyfile, AFailedDerivationIsTheErrorReply) {
  const ServedApp app(std::nullopt);
  const httplib::Result reply =
      app.client()->Post("/generate-keyfile", R"({"password": "pw", "iterations": 0})", "application/json");
  EXPECT_FALSE(error_detail(reply).empty());
}

TEST(Health, AnswersOkWithOrWithoutADefaultMasterKey) {
  // /health replies the same whether or not a default master key is set.
  for (const auto& default_master_key : {std::optional<std::string>(), std::optional(keys().default_hex)}) {
    const ServedApp app(default_master_key);
    const httplib::Result reply = app.client()->Get("/health");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(cofferly::json_text::parse(reply->body), (Json{{"status", "ok"}}));
  }
}

}  // namespace
}  // namespace service_test
