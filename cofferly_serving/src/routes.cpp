// The service's route table.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cofferly_serving/main.hpp"

namespace cofferly_serving::main {

// These settings describe the service in its generated API documents.
AppSettings app_settings() {
  return AppSettings{
      .title = "Cofferly Key Management Service",
      .description = "Generates password-derived key files and encrypts and decrypts model files "
                     "with AES-GCM under their master keys.",
      .version = "0.2.1",
  };
}

// MASTER_KEY_CONTENT absent means the upload routes have no default key to fall back on.
void register_routes(App& app, std::optional<std::string> MASTER_KEY_CONTENT) {
  // Shared read-only by every request of both upload routes.
  const auto default_master_key = std::make_shared<const std::optional<std::string>>(std::move(MASTER_KEY_CONTENT));
  // One schema object serves as the request body document of both upload routes.
  const ModelSchema file_form{"FileForm", FileForm::json_schema()};

  // The body is parsed into a request, handed to generate_keyfile, and the result returned as
  // JSON; failures of from_json or of the handler leave through the lambda.
  app.post_json("/generate-keyfile",
                RouteDoc{.name = "generate_keyfile",
                         .description = "Step 1: Generate keyfile from password (equivalent to run1_generate_keyfile.sh)",
                         .request_body = ModelSchema{"GenerateKeyfileRequest", GenerateKeyfileRequest::json_schema()},
                         .request_media_type = "application/json",
                         .reply_model = ModelSchema{"GenerateKeyfileResponse", GenerateKeyfileResponse::json_schema()},
                         .reply_media_type = "application/json"},
                [](const Json& body) { return generate_keyfile(GenerateKeyfileRequest::from_json(body)).to_json(); });

  // The app passes max_file_size to this factory for each upload. The lambda holds its own copy of
  // the shared pointer, so the default key outlives register_routes.
  app.post_form("/encrypt-file",
                RouteDoc{.name = "encrypt_file",
                         .description = "Step 2: Encrypt file with either:\n"
                                        "1. master_key_content, or\n"
                                        "2. password and keyfile_content\n"
                                        "\n"
                                        "Accepts a file to encrypt and returns the encrypted file.",
                         .request_body = file_form,
                         .request_media_type = "multipart/form-data",
                         .reply_model = std::nullopt,
                         .reply_media_type = "application/json"},
                [default_master_key](std::uint64_t max_file_size) {
                  // Passes the default key, or its absence, to the encrypt handler along with the
                  // size limit.
                  return encrypt_file(*default_master_key, max_file_size);
                });

  // Unlike encryption, decryption ignores the size limit it is given; its reply is the raw
  // plaintext, hence the octet-stream media type.
  app.post_form("/decrypt-file",
                RouteDoc{.name = "decrypt_file",
                         .description = "Step 3: Decrypt an encrypted file with either:\n"
                                        "1. master_key_content, or\n"
                                        "2. password and keyfile_content\n"
                                        "\n"
                                        "Accepts the encrypted package and returns the original file.",
                         .request_body = file_form,
                         .request_media_type = "multipart/form-data",
                         .reply_model = std::nullopt,
                         .reply_media_type = "application/octet-stream"},
                [default_master_key](std::uint64_t) { return decrypt_file(*default_master_key); });

  // The health route takes no body and has no documented reply model.
  app.get("/health",
          RouteDoc{.name = "health_check",
                   .description = "",
                   .request_body = std::nullopt,
                   .request_media_type = "",
                   .reply_model = std::nullopt,
                   .reply_media_type = "application/json"},
          [] { return health_check(); });
}

}  // namespace cofferly_serving::main
