/*
 * The second client workflow. It gets a key file and master key from the service through
 * generate_keyfile, then sends the sample input together with the master key's hex text to
 * /encrypt-file and saves the reply. It then sends that saved file back to /decrypt-file. Any
 * failed step ends the workflow there, and each step's success message is printed only after its
 * reply has been saved.
 */
#include "steps.hpp"
#include "cofferly_serving/client_example.hpp"

namespace cofferly_serving::client_example {

void workflow_with_master_key() {
  // A false result from start_workflow ends the walk before any request is sent.
  if (!start_workflow("Cofferly Serving Client Example - Master Key Workflow")) {
    return;
  }
  const std::optional<GeneratedKey> key = generate_keyfile();
  // An empty result ends the workflow, since there is no key to send.
  if (!key) {
    return;
  }
  // The hex text exactly as the service gave it; with it the service's own
  // default master key never comes into play.
  const std::vector<TextField> key_material = {{"master_key_content", key->master_key}};

  say("\nStep 2: Encrypting file with master key directly...");
  provide_sample_input_file();
  if (!upload_and_save({.path = "/encrypt-file",
                        .file_to_send = kSampleInputPath,
                        .fields = key_material,
                        .save_reply_to = "tmp/model_direct.enc",
                        .failure_prefix = "Error encrypting file with master key: "})) {
    return;
  }
  say("File encrypted successfully with master key directly.");
  say("Encrypted file saved to tmp/model_direct.enc");

  say("\nStep 5: Decrypting file with master key directly...");
  // Decryption sends the file that the encryption step just saved, so it runs only after that step
  // has succeeded.
  if (!upload_and_save({.path = "/decrypt-file",
                        .file_to_send = "tmp/model_direct.enc",
                        .fields = key_material,
                        .save_reply_to = "tmp/decrypted_model_direct.pt",
                        .failure_prefix = "Error decrypting file with master key: "})) {
    return;
  }
  say("File decrypted successfully with master key directly.");
  say("Decrypted file saved as decrypted_model_direct.pt");

  say("\nMaster Key Workflow completed successfully!");
}

}  // namespace cofferly_serving::client_example
