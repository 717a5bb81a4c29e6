// The service's load: everything that happens once per process before
// the app can serve.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cofferly/startup.hpp"
#include "utf8.hpp"
#include "cofferly_serving/main.hpp"
#include "dotenv.hpp"

namespace cofferly_serving::main {
namespace {

// 32 bytes as hex text.
constexpr std::size_t kMasterKeySizeInCharacters = 64;

constexpr const char* kFatalStartupText =
    "FATAL: 环境变量 COFFERLLY_MASTER_KEY 未设置或格式错误！\n"
    "       必须是 64 位十六进制字符串（32 字节）。\n"
    "       示例：a7e3c9f1b5d2e8a4c6f0b3d7e1a9c5f2b8d4e6a0c3f7b1d9e5a2c8f4b6d0e3a7";

std::optional<std::string> read_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::unique_ptr<App> load_once() {
  cofferly::ensure_started();

  auto app = std::make_unique<App>(app_settings());
  std::filesystem::create_directory("tmp");
  dotenv::load_dotenv(/*override=*/true);

  // Only the length is checked here; a key that is not hex fails in the
  // requests that use it.
  std::optional<std::string> MASTER_KEY_CONTENT = read_environment("COFFERLLY_MASTER_KEY");
  if (MASTER_KEY_CONTENT && cofferly::utf8::character_count(*MASTER_KEY_CONTENT) != kMasterKeySizeInCharacters) {
    throw FatalStartupError();
  }

  register_routes(*app, std::move(MASTER_KEY_CONTENT));
  return app;
}

}  // namespace

FatalStartupError::FatalStartupError() : std::runtime_error(kFatalStartupText) {}

App& load() {
  static const std::unique_ptr<App> app = load_once();
  return *app;
}

}  // namespace cofferly_serving::main
