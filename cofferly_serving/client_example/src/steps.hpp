#pragma once
// The steps that both workflows of the client share: their start, the
// service check, the key-file step, the sample input file and the uploads
// whose replies are saved.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http.hpp"

namespace cofferly_serving::client_example {

// The password both workflows hand to the service.
inline constexpr std::string_view kSamplePassword = "kite_orange_violet";

// The file both workflows encrypt; created with sample content when missing.
inline constexpr std::string_view kSampleInputPath = "tmp/model.pt";

// Prints `text` and a line end on standard output at once, so each line shows
// before the request that follows it.
void say(std::string_view text);

std::string rule(std::size_t width);

// Prints the workflow's banner and a rule, then checks the service. False
// when the service cannot be reached or does not answer the health check with
// status 200; the reason is printed.
bool start_workflow(std::string_view banner);

// What the key-file step brings back, held in memory until the workflow
// returns and never written to disk.
struct GeneratedKey {
  std::string keyfile_content;  // passed on unchanged, never parsed
  std::string master_key;       // hex text
};

// "Step 1": has the service generate a key file from the sample password and
// prints the master key. Empty when the service answered with an error, which
// is printed.
std::optional<GeneratedKey> generate_keyfile();

// Creates tmp/model.pt with sample content when nothing stands there; an
// existing one is left as it is.
void provide_sample_input_file();

struct Upload {
  std::string_view path;             // "/encrypt-file" or "/decrypt-file"
  std::string_view file_to_send;     // sent as the file part "file"
  std::vector<TextField> fields;     // the key material
  std::string_view save_reply_to;    // written only on status 200
  std::string_view failure_prefix;   // printed before the reply body otherwise
};

// Sends the file and the fields; on status 200 saves the reply body and
// returns true, otherwise prints the failure prefix and the reply body and
// returns false.
bool upload_and_save(const Upload& upload);

}  // namespace cofferly_serving::client_example
