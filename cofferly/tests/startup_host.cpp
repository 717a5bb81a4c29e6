// A host program that embeds the library, for the start-up tests. Its one
// argument says how it sets logging up before it first uses the library:
//   plain    nothing
//   info     lowers the root logger's threshold to INFO
//   handler  the same, and puts a handler of its own on the root logger,
//            which prints "logger|LEVEL|message" on standard output
// It then uses the library twice over and, in "handler" mode, writes one
// record through a logger below "cofferly".

#include <iostream>
#include <string_view>

#include "cofferly/keymanager.hpp"
#include "cofferly/logging.hpp"
#include "cofferly/startup.hpp"

int main(int argc, char** argv) {
  namespace logging = cofferly::logging;
  const std::string_view mode = argc > 1 ? argv[1] : "plain";
  logging::Logger& root = logging::get_logger();
  if (mode == "info" || mode == "handler") root.set_level(logging::Level::info);
  if (mode == "handler") {
    root.add_handler([](const logging::Record& record) {
      std::cout << record.logger_name << "|" << logging::level_name(record.level) << "|"
                << record.message << "\n";
    });
  }

  // The service's way in: the key manager alone, which starts the library.
  cofferly::keymanager::KeyManager::generate_keyinfo("password", 1000);
  cofferly::keymanager::KeyManager::generate_keyinfo("password", 1000);
  cofferly::ensure_started();

  if (mode == "handler") {
    logging::get_logger("cofferly.host").log(logging::Level::warning, "passed on to the root");
    std::cout << "handlers of cofferly: " << logging::get_logger("cofferly").handler_count() << "\n";
  }
  return 0;
}
