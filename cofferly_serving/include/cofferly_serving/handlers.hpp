#pragma once
// The service's handlers. Each takes what the HTTP layer read from the
// request; a failure is thrown and becomes the error reply (status 500,
// {"detail": ...}). `default_master_key` is the service's MASTER_KEY_CONTENT.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cofferly_serving/models.hpp"

namespace cofferly_serving::main {

// A reply body handed to the HTTP layer piece by piece, so that a large one
// is never copied whole on its way out.
class ReplyBody {
 public:
  virtual ~ReplyBody() = default;
  virtual std::uint64_t size() const = 0;
  // The next piece; empty once the whole body is out. Valid until the call
  // after next, so that one piece can be sent while the next is made.
  virtual std::string_view next_piece() = 0;
};

// A file download: status 200 with exactly these headers besides the
// media type and the length.
struct StreamedReply {
  std::string media_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::unique_ptr<ReplyBody> body;
};

// One request of an upload route, told about its form as the form arrives.
// The HTTP layer reads the parts; the handler sees the "file" part's bytes as
// they come and the text fields.
class FileUpload {
 public:
  virtual ~FileUpload() = default;
  // A "file" part starts; `fields_so_far` are the text fields sent before
  // it. A later "file" part starts over: the last one counts.
  virtual void file_begins(const FormFields& fields_so_far) = 0;
  virtual void file_data(std::string_view bytes) = 0;
  // The whole form has arrived, with a "file" part; `fields` are its text
  // fields. Runs the handler's steps and gives the reply.
  virtual StreamedReply finish(FormFields fields) = 0;
};

// A new key file (one line of compact JSON) and its master key in hex.
GenerateKeyfileResponse generate_keyfile(const GenerateKeyfileRequest& request);

// POST /encrypt-file: the upload encrypted into a package, indented JSON,
// attachment "model.enc". Key: "master_key_content", else the password with
// the key file when both are given, else the default master key, else the
// password with the key file as sent (which then fails). `max_file_size` is
// the most the file part can hold (the request body's length or limit).
std::unique_ptr<FileUpload> encrypt_file(const std::optional<std::string>& default_master_key,
                                         std::uint64_t max_file_size);

// POST /decrypt-file: the uploaded package decrypted, attachment
// "model_decrypted.pt". The default master key stands in only when neither
// "master_key_content" nor "keyfile_content" was sent.
std::unique_ptr<FileUpload> decrypt_file(const std::optional<std::string>& default_master_key);

// {"status": "ok"}
Json health_check();

// Base64 of the core library under the service's own names.
std::string base64_encode_bytes(ByteView data);
Bytes base64_decode_string(std::string_view data);

}  // namespace cofferly_serving::main
