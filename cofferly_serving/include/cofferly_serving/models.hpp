#pragma once
// The service's request and reply models: plain records that the HTTP layer
// reads from and writes as JSON bodies, and the text fields of its forms.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "cofferly/bytes.hpp"
#include "cofferly/json.hpp"
#include "cofferly/keymanager.hpp"

namespace cofferly_serving::main {

using cofferly::Bytes;
using cofferly::ByteView;
using cofferly::Json;

struct GenerateKeyfileRequest {
  std::string password;
  std::int64_t iterations = cofferly::keymanager::kDefaultIterations;

  // Throws RequestValidationError when the body is not the model's JSON
  // form: an object with "password" text and, optionally, "iterations" an
  // integer. Other members are ignored.
  static GenerateKeyfileRequest from_json(const Json& body);
  static Json json_schema();
};

struct GenerateKeyfileResponse {
  std::string keyfile_content;  // the key file as one line of compact JSON
  std::string master_key;       // lower-case hex

  Json to_json() const;
  static Json json_schema();
};

// Wire models of the API that no route takes or gives: POST /decrypt-file
// reads a form and answers with the plaintext itself.
struct DecryptFileRequest {
  std::string password;
  std::string keyfile_content;
};

struct DecryptFileResponse {
  std::string decrypted_content;
};

// The text fields of the upload forms of POST /encrypt-file and POST
// /decrypt-file. A field sent empty is held as absent, exactly like one not
// sent; one sent twice counts with its last value.
struct FormFields {
  std::optional<std::string> password;
  std::optional<std::string> keyfile_content;
  std::optional<std::string> master_key_content;
};

// The upload form as the API description shows it: the required "file"
// part and the text fields.
struct FileForm {
  static Json json_schema();
};

// A request that fails the validation of its body or form, refused before
// its handler runs. `errors` lists {"type", "loc", "msg"} objects: what is
// wrong, and where ("loc" is ["body", <field>]).
class RequestValidationError : public std::runtime_error {
 public:
  explicit RequestValidationError(Json errors);
  const Json& errors() const { return errors_; }

 private:
  Json errors_;
};

}  // namespace cofferly_serving::main
