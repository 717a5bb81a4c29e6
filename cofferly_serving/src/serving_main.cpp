// cofferly-serving: the key management service on 0.0.0.0:9008.

#include <exception>
#include <iostream>
#include <string_view>

#include "cofferly_serving/main.hpp"

namespace {

constexpr const char* kUsage = "usage: cofferly-serving [--help]\n";

}  // namespace

int main(int argc, char** argv) {
  // The service takes its settings from the environment and .env only: an
  // argument it does not know must not start it as if it had been obeyed.
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
  if (argc > 1) {
    std::cerr << kUsage;
    return 2;
  }

  namespace service = cofferly_serving::main;
  try {
    service::load();
    service::run();
  } catch (const service::FatalStartupError& failure) {
    std::cerr << failure.what() << '\n';
    return 1;
  } catch (const std::exception& failure) {
    std::cerr << "cofferly: error: " << failure.what() << '\n';
    return 1;
  }
  return 0;
}
