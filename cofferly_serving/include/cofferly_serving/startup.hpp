#pragma once
// The service's start-up: the load, once per process, and serving.

#include <stdexcept>

#include "cofferly_serving/app.hpp"

namespace cofferly_serving::main {

inline constexpr const char* kHost = "0.0.0.0";
inline constexpr int kPort = 9008;

// The start-up stopped because COFFERLLY_MASTER_KEY is set but not 64
// characters long. what() is the text the program prints.
class FatalStartupError : public std::runtime_error {
 public:
  FatalStartupError();
};

// The load, once per process, in this order: the core library's start-up,
// the app, the directory "tmp" in the working directory, the .env file
// merged into the environment (its values win), COFFERLLY_MASTER_KEY read
// once and its length checked, the routes. Returns the app.
App& load();

// Serves the loaded app on 0.0.0.0:9008 until SIGINT or SIGTERM: the first
// stops it gracefully (at most the shutdown grace), a second ends the
// process at once.
void run();

}  // namespace cofferly_serving::main
