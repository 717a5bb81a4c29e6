/*
 * Entry point of the client: prints the menu, reads one line from standard input and runs workflow
 * 1, workflow 2, or both with a 60-character rule between them. The answer is trimmed of white
 * space and then must match exactly, so any other text only prints a message.
 */
#include <iostream>
#include <stdexcept>
#include <string>

#include "steps.hpp"
#include "utf8.hpp"
#include "cofferly_serving/client_example.hpp"

namespace cofferly_serving::client_example {
namespace {

std::string read_answer() {
  std::string line;
  // getline fails at end of input or on a stream error; bad() tells the two apart for the message.
  if (!std::getline(std::cin, line)) {
    throw std::runtime_error(std::cin.bad() ? "reading the workflow choice: standard input failed"
                                            : "reading the workflow choice: end of input");
  }
  return line;
}

}  // namespace

void main() {
  say("Cofferly Serving Client Example");
  say(rule(40));
  say("1. Workflow with password and keyfile");
  say("2. Workflow with master key");
  say("3. Both workflows");
  // The prompt has no newline and is followed by a read, so it is flushed explicitly.
  std::cout << "Choose workflow (1, 2, or 3): " << std::flush;
  const std::string answer = read_answer();

  // Exact text only: "01" or "1 2" are no choice.
  const std::string_view choice = cofferly::utf8::trim_white_space(answer);
  if (choice == "1") {
    workflow_with_password_and_keyfile();
  } else if (choice == "2") {
    workflow_with_master_key();
  } else if (choice == "3") {
    workflow_with_password_and_keyfile();
    say(std::string("\n").append(rule(60)).append("\n"));
    workflow_with_master_key();
  } else {
    say("Invalid choice. Please run the script again and choose 1, 2, or 3.");
  }
}

}  // namespace cofferly_serving::client_example
