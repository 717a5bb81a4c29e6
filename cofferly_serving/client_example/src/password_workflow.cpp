/*
 * Runs the password-and-keyfile workflow. After start_workflow confirms the service answers, it
 * asks the service for a key file. It then uploads tmp/model.pt to /encrypt-file and the saved
 * tmp/model.enc to /decrypt-file, sending the same password and keyfile fields both times. A
 * failed step has already printed its reason, so the workflow ends with a plain return and later
 * steps never run.
 */
#include "steps.hpp"
#include "cofferly_serving/client_example.hpp"

namespace cofferly_serving::client_example {

void workflow_with_password_and_keyfile() {
  if (!start_workflow("Cofferly Serving Client Example - Password and Keyfile Workflow")) {
    return;
  }
  const std::optional<GeneratedKey> key = generate_keyfile();
  if (!key) {
    return;
  }
  // The service derives the key from these two in both uploads; the master
  // key it printed plays no part here.
  const std::vector<TextField> key_material = {{"password", kSamplePassword},
                                               {"keyfile_content", key->keyfile_content}};

  say("\nStep 2: Encrypting file with password and keyfile...");
  // Runs only after the key step succeeded, so a failed key step never creates the sample file.
  provide_sample_input_file();
  if (!upload_and_save({.path = "/encrypt-file",
                        .file_to_send = kSampleInputPath,
                        .fields = key_material,
                        .save_reply_to = "tmp/model.enc",
                        .failure_prefix = "Error encrypting file with password and keyfile: "})) {
    return;
  }
  say("File encrypted successfully with password and keyfile.");
  say("Encrypted file saved to tmp/model.enc");

  say("\nStep 5: Decrypting file with password and keyfile...");
  // Uploads the file the encrypt step just saved; reaching here means it exists, because
  // upload_and_save writes only on status 200.
  if (!upload_and_save({.path = "/decrypt-file",
                        .file_to_send = "tmp/model.enc",
                        .fields = key_material,
                        .save_reply_to = "tmp/decrypted_model.pt",
                        .failure_prefix = "Error decrypting file: "})) {
    return;
  }
  say("File decrypted successfully with password and keyfile.");
  say("Decrypted file saved as decrypted_model.pt");

  say("\nPassword and Keyfile Workflow completed successfully!");
}

}  // namespace cofferly_serving::client_example
