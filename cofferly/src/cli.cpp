#include "cofferly/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "cofferly/command.hpp"
#include "cofferly/key_material.hpp"
#include "cofferly/startup.hpp"

namespace cofferly::cli {

namespace {

constexpr const char* kProgramName = "cofferly";
constexpr int kFailureStatus = 1;
constexpr int kUsageErrorStatus = 2;

// Decimal only: CLI11's own integer reading takes "010" as octal and
// saturates values out of range, either of which would quietly change the
// iteration count.
bool parse_decimal(std::string_view text, std::int64_t& value) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return false;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc{} && stop == end;
}

CLI::Option* add_decimal_option(CLI::App& command, const std::string& name, std::int64_t& member,
                                const std::string& help) {
  CLI::Option* option = command.add_option(
      name,
      [&member](const CLI::results_t& results) {
        return results.size() == 1 && parse_decimal(results.front(), member);
      },
      help);
  return option->type_name("INT")->type_size(1)->expected(1);
}

void add_generate_keyfile_options(CLI::App& command, Args& args) {
  command.add_option("--password", args.password, "Password to generate keyfile")->required();
  command.add_option("--output", args.output, "Output keyfile path")->required();
  add_decimal_option(command, "--iterations", args.iterations, "PBKDF2 iterations (default: 200000)");
}

void add_encrypt_options(CLI::App& command, Args& args) {
  command.add_option("--input", args.input, "Input file to encrypt")->required();
  command.add_option("--output", args.output, "Output encrypted file path")->required();
  CLI::Option_group* key = command.add_option_group("key", "Where the master key comes from");
  key->add_option("--keyfile", args.keyfile, "Keyfile path");
  key->add_option("--master-key", args.master_key, "Master key content in hex format");
  key->require_option(1);
  command.add_option("--password", args.password, "Password for keyfile (required when using --keyfile)");
}

void add_decrypt_options(CLI::App& command, Args& args) {
  command.add_option("--input", args.input, "Input encrypted file")->required();
  command.add_option("--output", args.output, "Output decrypted file path")->required();
  command.add_option("--keyfile", args.keyfile, "Keyfile path")->required();
  command.add_option("--password", args.password, "Password for keyfile")->required();
  CLI::Option_group* key =
      command.add_option_group("master key", "A master key in place of the keyfile and password");
  key->add_option("--master-key-content", args.master_key_content, "Master key content in hex format");
  key->add_option("--master-key-file", args.master_key_file, "Master key file path (hex format)");
  key->require_option(0, 1);
}

struct SubCommand {
  const char* name;
  const char* help;
  void (*add_options)(CLI::App& command, Args& args);
  void (*handler)(const Args& args);
};

constexpr SubCommand kSubCommands[] = {
    {"generate-keyfile", "Generate keyfile from password", add_generate_keyfile_options,
     generate_keyfile_cli},
    {"encrypt", "Encrypt file with keyfile or master key", add_encrypt_options, encrypt_file_cli},
    {"decrypt", "Decrypt file with keyfile or master key", add_decrypt_options, decrypt_file_cli},
};

std::unique_ptr<CLI::App> build_parser(Args& args) {
  auto parser = std::make_unique<CLI::App>(
      "Cofferly - protect model files with keys derived from a password", kProgramName);
  parser->require_subcommand(0, 1);
  for (const SubCommand& sub_command : kSubCommands) {
    CLI::App* command = parser->add_subcommand(sub_command.name, sub_command.help);
    command->group("Available commands");
    sub_command.add_options(*command, args);
  }
  return parser;
}

// The arguments after the program name, last first as CLI11 takes them.
// CLI11 reads "--name=" as "--name" without a value and then takes the next
// argument as its value; every option here takes exactly one value, so
// "--name=" is passed as "--name" followed by the empty value it stands for.
std::vector<std::string> parser_arguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  bool value_due = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool is_option = !value_due && !options_ended && argument.starts_with("--");
    value_due = false;
    if (!is_option) {
      arguments.emplace_back(argument);
    } else if (argument == "--") {
      options_ended = true;
      arguments.emplace_back(argument);
    } else if (argument.size() > 3 && argument.find('=') == argument.size() - 1) {
      arguments.emplace_back(argument.substr(0, argument.size() - 1));
      arguments.emplace_back();
    } else {
      value_due = argument.find('=') == std::string_view::npos && argument != "--help";
      arguments.emplace_back(argument);
    }
  }
  std::reverse(arguments.begin(), arguments.end());
  return arguments;
}

// Help goes to standard output with status 0; any other parse failure is a
// usage error: the usage line of the command concerned and the message on
// standard error, status 2.
int report_parse_error(const CLI::App& parser, const CLI::ParseError& error) {
  if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    return parser.exit(error, std::cout, std::cerr);
  }
  const std::vector<CLI::App*> chosen = parser.get_subcommands();
  const CLI::App* command = chosen.empty() ? &parser : chosen.back();
  const std::string name =
      chosen.empty() ? parser.get_name() : parser.get_name() + " " + command->get_name();
  std::cerr << CLI::Formatter().make_usage(command, name) << kProgramName
            << ": error: " << error.what() << std::endl;
  return kUsageErrorStatus;
}

void select_handler(const CLI::App& parser, Args& args) {
  for (const SubCommand& sub_command : kSubCommands) {
    if (parser.get_subcommand(sub_command.name)->parsed()) {
      args.command = sub_command.name;
      args.func = sub_command.handler;
    }
  }
}

// The "Error: " checks of "encrypt": the line on standard output, status 1.
[[noreturn]] void fail_with(const std::string& line) {
  std::cout << line << std::endl;
  throw command::ExitRequest(kFailureStatus, line);
}

}  // namespace

int main(int argc, const char* const* argv) {
  try {
    ensure_started();
    Args args;
    const std::unique_ptr<CLI::App> parser = build_parser(args);
    if (argc <= 1) {
      std::cout << parser->help();
      return kFailureStatus;
    }
    try {
      parser->parse(parser_arguments(argc, argv));
    } catch (const CLI::ParseError& error) {
      return report_parse_error(*parser, error);
    }
    select_handler(*parser, args);
    if (args.func == nullptr) {
      std::cout << parser->help();
      return 0;
    }
    args.func(args);
    return 0;
  } catch (const command::ExitRequest& request) {
    return request.exit_status();
  } catch (const std::exception& failure) {
    std::cout.flush();
    std::cerr << kProgramName << ": error: " << failure.what() << std::endl;
    return kFailureStatus;
  }
}

void generate_keyfile_cli(const Args& args) {
  ensure_started();
  command::generate_keyfile(args.password.value(), args.output.value(), args.iterations);
}

void encrypt_file_cli(const Args& args) {
  ensure_started();
  if (key_material::is_given(args.master_key)) {
    command::encrypt_file_with_master_key(args.input.value(), args.output.value(), *args.master_key);
    return;
  }
  if (!key_material::is_given(args.keyfile)) {
    fail_with("Error: --keyfile is required when not using --master-key");
  }
  if (!key_material::is_given(args.password)) {
    fail_with("Error: --password is required when using --keyfile");
  }
  command::encrypt_file(args.input.value(), args.output.value(), *args.keyfile, *args.password);
}

void decrypt_file_cli(const Args& args) {
  ensure_started();
  command::decrypt_file({
      .input_path = args.input.value(),
      .output_path = args.output.value(),
      .keyfile_path = args.keyfile.value(),
      .password = args.password.value(),
      .master_key_content = args.master_key_content,
      .master_key_file = args.master_key_file,
  });
}

}  // namespace cofferly::cli
