#include "cofferly/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "cofferly/command.hpp"
#include "file_io.hpp"
#include "key_material.hpp"
#include "cofferly/startup.hpp"

namespace cofferly::cli {

namespace {

constexpr const char* kProgramName = "cofferly";
constexpr int kFailureStatus = 1;
constexpr int kUsageErrorStatus = 2;

// Options whose values are secrets. The parser keeps copies of every value
// it reads, which nothing wipes, so these values never reach it: each is
// replaced by its number among the secrets of the run, kept as SecretBytes.
constexpr std::string_view kSecretOptions[] = {"--password", "--master-key", "--master-key-content"};

bool is_secret_option(std::string_view name) {
  return std::find(std::begin(kSecretOptions), std::end(kSecretOptions), name) != std::end(kSecretOptions);
}

// What the parser is given: the arguments after the program name, last first
// as CLI11 takes them, and the secrets they stand for.
struct ParserInput {
  std::vector<std::string> arguments;
  std::vector<SecretBytes> secrets;

  void add_value(std::string_view option, std::string_view value) {
    if (!is_secret_option(option)) {
      arguments.emplace_back(value);
      return;
    }
    arguments.push_back(std::to_string(secrets.size()));
    secrets.push_back(secret_of(value));
  }
};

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

CLI::Option* add_secret_option(CLI::App& command, const std::string& name,
                               std::optional<SecretBytes>& member, std::vector<SecretBytes>& secrets,
                               const std::string& help) {
  CLI::Option* option = command.add_option(
      name,
      [&member, &secrets](const CLI::results_t& results) {
        std::int64_t number = 0;
        if (results.size() != 1 || !parse_decimal(results.front(), number)) return false;
        member = std::move(secrets.at(static_cast<std::size_t>(number)));
        return true;
      },
      help);
  return option->type_name("TEXT")->type_size(1)->expected(1);
}

void add_generate_keyfile_options(CLI::App& command, Args& args, std::vector<SecretBytes>& secrets) {
  add_secret_option(command, "--password", args.password, secrets, "Password to generate keyfile")->required();
  command.add_option("--output", args.output, "Output keyfile path")->required();
  add_decimal_option(command, "--iterations", args.iterations, "PBKDF2 iterations (default: 200000)");
}

void add_encrypt_options(CLI::App& command, Args& args, std::vector<SecretBytes>& secrets) {
  command.add_option("--input", args.input, "Input file to encrypt")->required();
  command.add_option("--output", args.output, "Output encrypted file path")->required();
  CLI::Option_group* key = command.add_option_group("key", "Where the master key comes from");
  key->add_option("--keyfile", args.keyfile, "Keyfile path");
  add_secret_option(*key, "--master-key", args.master_key, secrets, "Master key content in hex format");
  key->require_option(1);
  add_secret_option(command, "--password", args.password, secrets,
                    "Password for keyfile (required when using --keyfile)");
}

void add_decrypt_options(CLI::App& command, Args& args, std::vector<SecretBytes>& secrets) {
  command.add_option("--input", args.input, "Input encrypted file")->required();
  command.add_option("--output", args.output, "Output decrypted file path")->required();
  command.add_option("--keyfile", args.keyfile, "Keyfile path")->required();
  add_secret_option(command, "--password", args.password, secrets, "Password for keyfile")->required();
  CLI::Option_group* key =
      command.add_option_group("master key", "A master key in place of the keyfile and password");
  add_secret_option(*key, "--master-key-content", args.master_key_content, secrets,
                    "Master key content in hex format");
  key->add_option("--master-key-file", args.master_key_file, "Master key file path (hex format)");
  key->require_option(0, 1);
}

struct SubCommand {
  const char* name;
  const char* help;
  void (*add_options)(CLI::App& command, Args& args, std::vector<SecretBytes>& secrets);
  void (*handler)(const Args& args);
};

constexpr SubCommand kSubCommands[] = {
    {"generate-keyfile", "Generate keyfile from password", add_generate_keyfile_options,
     generate_keyfile_cli},
    {"encrypt", "Encrypt file with keyfile or master key", add_encrypt_options, encrypt_file_cli},
    {"decrypt", "Decrypt file with keyfile or master key", add_decrypt_options, decrypt_file_cli},
};

std::unique_ptr<CLI::App> build_parser(Args& args, std::vector<SecretBytes>& secrets) {
  auto parser = std::make_unique<CLI::App>(
      "Cofferly - protect model files with keys derived from a password", kProgramName);
  parser->require_subcommand(0, 1);
  for (const SubCommand& sub_command : kSubCommands) {
    CLI::App* command = parser->add_subcommand(sub_command.name, sub_command.help);
    command->group("Available commands");
    sub_command.add_options(*command, args, secrets);
  }
  return parser;
}

// CLI11 reads "--name=" as "--name" without a value and then takes the next
// argument as its value; every option here takes exactly one value, so
// "--name=value" is passed as "--name" followed by the value it stands for
// (the empty one included).
ParserInput parser_input(int argc, const char* const* argv) {
  ParserInput input;
  std::string_view option_due;  // the option whose value comes next
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!option_due.empty()) {
      input.add_value(option_due, argument);
      option_due = {};
    } else if (options_ended || !argument.starts_with("--")) {
      input.arguments.emplace_back(argument);
    } else if (argument == "--") {
      options_ended = true;
      input.arguments.emplace_back(argument);
    } else if (const auto equals = argument.find('='); equals != std::string_view::npos && equals > 2) {
      input.arguments.emplace_back(argument.substr(0, equals));
      input.add_value(argument.substr(0, equals), argument.substr(equals + 1));
    } else {
      if (argument != "--help") option_due = argument;
      input.arguments.emplace_back(argument);
    }
  }
  std::reverse(input.arguments.begin(), input.arguments.end());
  return input;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The required options of `command` that were not given, and "one of [...]"
// for each option group that needs more of its options than were given.
std::vector<std::string> missing_required_options(const CLI::App& command) {
  std::vector<std::string> missing;
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_required() && option->count() == 0) missing.push_back(option->get_name());
  }
  for (const CLI::App* group : command.get_subcommands({})) {
    if (dynamic_cast<const CLI::Option_group*>(group) == nullptr) continue;
    std::vector<std::string> names;
    std::size_t given = 0;
    for (const CLI::Option* option : group->get_options()) {
      if (option == group->get_help_ptr()) continue;
      names.push_back(option->get_name());
      given += option->count() > 0 ? 1 : 0;
    }
    if (given < group->get_require_option_min()) missing.push_back("one of [" + joined(names) + "]");
  }
  return missing;
}

// What is wrong with the arguments, in one line: the first unknown option,
// else every missing required option, else the parser's own message.
std::string usage_problem(const CLI::App& parser, const CLI::App& command, const CLI::ParseError& error) {
  for (const std::string& extra : parser.remaining(true)) {
    if (extra.starts_with("-") && extra != "--") return "unknown option " + extra.substr(0, extra.find('='));
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    const std::vector<std::string> missing = missing_required_options(command);
    if (!missing.empty()) return "missing required options: " + joined(missing);
  }
  return error.what();
}

// Help goes to standard output with status 0; any other parse failure is a
// usage error: the usage line of the command concerned and the problem on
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
            << ": error: " << usage_problem(parser, *command, error) << std::endl;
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
    ParserInput input = parser_input(argc, argv);
    const std::unique_ptr<CLI::App> parser = build_parser(args, input.secrets);
    if (argc <= 1) {
      std::cout << parser->help();
      return kFailureStatus;
    }
    try {
      parser->parse(input.arguments);
    } catch (const CLI::ParseError& error) {
      return report_parse_error(*parser, error);
    }
    select_handler(*parser, args);
    if (args.func == nullptr) {
      std::cout << parser->help();
      return 0;
    }
    args.func(args);
    file_io::require_standard_output();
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
  command::generate_keyfile(text_of(args.password.value()), args.output.value(), args.iterations);
}

void encrypt_file_cli(const Args& args) {
  ensure_started();
  if (key_material::is_given(args.master_key)) {
    command::encrypt_file_with_master_key(args.input.value(), args.output.value(), text_of(*args.master_key));
    return;
  }
  if (!key_material::is_given(args.keyfile)) {
    fail_with("Error: --keyfile is required when not using --master-key");
  }
  if (!key_material::is_given(args.password)) {
    fail_with("Error: --password is required when using --keyfile");
  }
  command::encrypt_file(args.input.value(), args.output.value(), *args.keyfile, text_of(*args.password));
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
