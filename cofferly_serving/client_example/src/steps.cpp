/*
 * Implements the shared steps on top of the HTTP helpers get, post_json and post_form and the file
 * helpers. Every line goes through say, which flushes, so printed steps appear in order with the
 * requests. A reply other than status 200 is printed with a prefix and turned into false or an
 * empty result. A 200 key-file reply whose body cannot be read is thrown as std::runtime_error
 * instead. ConnectionFailed is caught only in start_workflow.
 */
#include "steps.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "files.hpp"

namespace cofferly_serving::client_example {
namespace {

constexpr int kSuccess = 200;
constexpr std::string_view kSampleInputContent = "This is a sample model file content.";

// Prints the failure prefix and the reply body as the service sent it (for
// the service's own errors, a JSON object with "detail").
void report_failure(std::string_view prefix, const Reply& reply) {
  say(std::string(prefix) + reply.body);
}

// Throws with the member's name when it is absent or not a JSON string, so a reply like
// {"master_key": 5} fails instead of being converted.
std::string text_member(const nlohmann::json& reply, const char* name) {
  const auto member = reply.find(name);
  if (member == reply.end()) {
    throw std::runtime_error(std::string("reading the key-file reply: member \"") + name +
                             "\" is missing");
  }
  if (!member->is_string()) {
    throw std::runtime_error(std::string("reading the key-file reply: member \"") + name +
                             "\" is not text");
  }
  return member->get<std::string>();
}

GeneratedKey read_generated_key(std::string_view body) {
  // Parses without exceptions so that non-JSON text gets the message below instead of the
  // library's own parse error; a discarded value marks the failure.
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (reply.is_discarded()) {
    throw std::runtime_error("reading the key-file reply: the body is not JSON text");
  }
  if (!reply.is_object()) {
    throw std::runtime_error("reading the key-file reply: the body is not a JSON object");
  }
  // Braced initializers run in order, so a reply lacking both members reports keyfile_content.
  return GeneratedKey{.keyfile_content = text_member(reply, "keyfile_content"),
                      .master_key = text_member(reply, "master_key")};
}

}  // namespace

void say(std::string_view text) { std::cout << text << '\n' << std::flush; }

std::string rule(std::size_t width) { return std::string(width, '='); }

bool start_workflow(std::string_view banner) {
  say(banner);
  say(rule(60));
  try {
    // Any status but 200 counts as not running, e.g. a 404 from another server on the port; a
    // missing listener shows up as ConnectionFailed instead.
    if (get("/health").status != kSuccess) {
      say("Service is not running. Please start the service first.");
      return false;
    }
  } catch (const ConnectionFailed&) {
    say("Cannot connect to service. Please start the service first.");
    return false;
  }
  say("Service is running.");
  return true;
}

std::optional<GeneratedKey> generate_keyfile() {
  say("\nStep 1: Generating keyfile...");
  const nlohmann::json request = {{"password", kSamplePassword}};
  // Only the password is sent; the reply must hold both members as text.
  const Reply reply = post_json("/generate-keyfile", request.dump());
  if (reply.status != kSuccess) {
    report_failure("Error generating keyfile: ", reply);
    return std::nullopt;
  }
  GeneratedKey key = read_generated_key(reply.body);
  say("Keyfile generated successfully.");
  say("Master key: " + key.master_key);
  return key;
}

void provide_sample_input_file() {
  if (entry_exists(kSampleInputPath)) {
    return;
  }
  say(std::string(kSampleInputPath) + " not found. Creating a sample file...");
  replace_file(kSampleInputPath, kSampleInputContent);
}

bool upload_and_save(const Upload& upload) {
  const std::string content = read_file(upload.file_to_send);
  // Only the last path component is sent as the part's filename, e.g. "model.pt" for tmp/model.pt.
  const std::string filename = std::filesystem::path(upload.file_to_send).filename().string();
  const FilePart file{.name = "file", .filename = filename, .content = content};
  const Reply reply = post_form(upload.path, file, upload.fields);
  if (reply.status != kSuccess) {
    report_failure(upload.failure_prefix, reply);
    return false;
  }
  // Reached only on status 200, so a failed request leaves whatever was at save_reply_to
  // untouched.
  replace_file(upload.save_reply_to, reply.body);
  return true;
}

}  // namespace cofferly_serving::client_example
