// cofferly-serving: the key management service on 0.0.0.0:9008.

#include <exception>
#include <iostream>

#include "cofferly_serving/main.hpp"

int main() {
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
