// A host program that embeds the library, for the start-up tests.
//
//   cofferly_startup_host --list            the library entry points it knows
//   cofferly_startup_host MODE ENTRY...     sets logging up, then calls each
//                                           ENTRY in turn
//
// MODE says how it sets logging up before it first uses the library:
//   plain    nothing
//   info     lowers the root logger's threshold to INFO
//   handler  the same, and puts a handler of its own on the root logger,
//            which prints "logger|LEVEL|message" on standard output; it also
//            prints "calling ENTRY" before each call
// An ENTRY is one of the library's public functions or types, called or
// built with arguments of the host's own (never a library object), so that
// it is the first thing of the library that runs; or one of the host's own
// steps below. What a call returns or throws is printed on standard output.

#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cofferly/cli.hpp"
#include "cofferly/command.hpp"
#include "cofferly/encryption.hpp"
#include "cofferly/keymanager.hpp"
#include "cofferly/logging.hpp"
#include "cofferly/startup.hpp"
#include "cofferly/utilities.hpp"

namespace {

namespace logging = cofferly::logging;
using cofferly::Json;
using cofferly::cli::Args;
using cofferly::encryption::FileEncryptor;
using cofferly::keymanager::KeyInfo;
using cofferly::keymanager::KeyManager;

using Entry = std::pair<std::string, std::function<void()>>;

const std::uint8_t kKey[32] = {};
constexpr const char* kSalt = "c2FsdHNhbHRzYWx0c2FsdA==";

// The public functions and types of the modules, by their qualified names;
// a name declared twice (overloads) has one entry per declaration, told
// apart by a note in parentheses.
std::vector<Entry> library_entries() {
  namespace utilities = cofferly::utilities;
  namespace command = cofferly::command;
  namespace cli = cofferly::cli;
  return {
      {"cofferly::utilities::b64e", [] { std::cout << utilities::b64e(cofferly::ByteView(kKey)) << "\n"; }},
      {"cofferly::utilities::b64d", [] { utilities::b64d("AAAA"); }},
      {"cofferly::utilities::DateTime", [] { utilities::DateTime{.year = 2026}; }},
      {"cofferly::utilities::utc_now_iso", [] { utilities::utc_now_iso(); }},
      {"cofferly::utilities::iso_from_unix_microseconds",
       [] { std::cout << utilities::iso_from_unix_microseconds(0) << "\n"; }},
      {"cofferly::utilities::parse_iso", [] { utilities::parse_iso("2026-12-12"); }},
      {"cofferly::keymanager::KeyInfo",
       [] { std::cout << KeyInfo(Json(kSalt), Json(1000)).to_json() << "\n"; }},
      {"cofferly::keymanager::KeyInfo::from_json",
       [] { KeyInfo::from_json(R"({"salt": "c2FsdA==", "iterations": 1000})"); }},
      {"cofferly::keymanager::KeyInfo::from_keyfile_member",
       [] { KeyInfo::from_keyfile_member(Json(R"({"salt": "c2FsdA==", "iterations": 1000})")); }},
      {"cofferly::keymanager::KeyManager::generate_keyinfo", [] { KeyManager::generate_keyinfo("pw", 1000); }},
      // Takes a record, whose constructor is then the first call.
      {"cofferly::keymanager::KeyManager::derive_key",
       [] { KeyManager::derive_key("pw", KeyInfo(Json(kSalt), Json(1000))); }},
      {"cofferly::encryption::DecryptFileWithKeyfileArgs",
       [] { cofferly::encryption::DecryptFileWithKeyfileArgs{.encrypted_path = "p.enc"}; }},
      {"cofferly::encryption::FileEncryptor::encrypt_file_to_package(stream)",
       [] {
         std::istringstream input("plaintext");
         FileEncryptor::encrypt_file_to_package(input, std::nullopt, kKey);
       }},
      {"cofferly::encryption::FileEncryptor::encrypt_file_to_package(path)",
       [] {
         std::ofstream("plain.txt") << "plaintext";
         FileEncryptor::encrypt_file_to_package("plain.txt", std::nullopt, kKey);
       }},
      {"cofferly::encryption::FileEncryptor::decrypt_package_to_memory",
       [] { FileEncryptor::decrypt_package_to_memory(Json::object(), kKey); }},
      {"cofferly::encryption::FileEncryptor::load_package_from_file",
       [] { FileEncryptor::load_package_from_file("missing.enc"); }},
      {"cofferly::encryption::FileEncryptor::decrypt_file_with_keyfile",
       [] { FileEncryptor::decrypt_file_with_keyfile({.encrypted_path = "missing.enc"}); }},
      {"cofferly::command::ExitRequest", [] { command::ExitRequest(1, "reason"); }},
      {"cofferly::command::generate_keyfile", [] { command::generate_keyfile("pw", "k.json", 1000); }},
      {"cofferly::command::encrypt_file",
       [] { command::encrypt_file("missing", "out.enc", "missing.json", "pw"); }},
      {"cofferly::command::encrypt_file_with_master_key",
       [] { command::encrypt_file_with_master_key("missing", "out.enc", std::string(64, '0')); }},
      {"cofferly::command::DecryptFileArgs", [] { command::DecryptFileArgs{.input_path = "p.enc"}; }},
      {"cofferly::command::decrypt_file",
       [] { command::decrypt_file({.input_path = "missing.enc", .output_path = "out"}); }},
      {"cofferly::cli::Args", [] { Args{}; }},
      {"cofferly::cli::main",
       [] {
         const char* const argv[] = {"cofferly", "--help"};
         cli::main(2, argv);
       }},
      {"cofferly::cli::generate_keyfile_cli",
       [] { cli::generate_keyfile_cli(Args{.output = "k.json", .password = cofferly::secret_of("pw"), .iterations = 1000}); }},
      {"cofferly::cli::encrypt_file_cli",
       [] { cli::encrypt_file_cli(Args{.input = "missing", .output = "out.enc", .master_key = cofferly::secret_of("00")}); }},
      {"cofferly::cli::decrypt_file_cli",
       [] {
         cli::decrypt_file_cli(Args{.input = "missing.enc", .output = "out", .keyfile = "missing.json",
                                    .password = cofferly::secret_of("pw")});
       }},
  };
}

// Steps of the host's own.
std::vector<Entry> host_steps() {
  return {
      {"ensure_started", [] { cofferly::ensure_started(); }},
      {"log-below-cofferly",
       [] {
         logging::get_logger("cofferly.host").log(logging::Level::warning, "passed on to the root");
         std::cout << "handlers of cofferly: " << logging::get_logger("cofferly").handler_count() << "\n";
       }},
  };
}

void set_logging_up(std::string_view mode) {
  logging::Logger& root = logging::get_logger();
  if (mode == "info" || mode == "handler") root.set_level(logging::Level::info);
  if (mode == "handler") {
    root.add_handler([](const logging::Record& record) {
      std::cout << record.logger_name << "|" << logging::level_name(record.level) << "|"
                << record.message << "\n";
    });
  }
}

const Entry* find_entry(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& entry : entries) {
    if (entry.first == name) return &entry;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Entry> library = library_entries();
  const std::vector<Entry> host = host_steps();
  const std::string_view mode = argc > 1 ? argv[1] : "plain";
  if (mode == "--list") {
    for (const Entry& entry : library) std::cout << entry.first << "\n";
    return 0;
  }

  set_logging_up(mode);
  for (int i = 2; i < argc; ++i) {
    const Entry* entry = find_entry(library, argv[i]);
    if (entry == nullptr) entry = find_entry(host, argv[i]);
    if (entry == nullptr) {
      std::cerr << "no entry named " << argv[i] << "\n";
      return 2;
    }
    if (mode == "handler") std::cout << "calling " << entry->first << "\n";
    try {
      entry->second();
    } catch (const std::exception& failure) {
      std::cout << "failed: " << failure.what() << "\n";
    }
  }
  return 0;
}
