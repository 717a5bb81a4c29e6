/*
 * Builds the client's expected standard output from fixed strings and small functions, so a test
 * can compare a run's output with one concatenation. The two whole-workflow functions join the
 * pieces in the order the client prints them. The named constants let a failure test cut the
 * transcript off at any step. Each piece that ends a line carries its own newline, so pieces join
 * with a plain +.
 */
#pragma once
// What the client prints, piece by piece, so a test can spell out a whole
// run: the menu, each workflow's lines up to where it stops, the separator.

#include <string>
#include <string_view>

namespace client_example_test::transcript {

// A row of '=': 40 wide under the menu title, and 60 in the workflow banners and the separator.
inline std::string rule(std::size_t width) { return std::string(width, '='); }

inline std::string menu() {
  // Ends at the prompt with no newline, so whatever the client prints next is expected on the same
  // line.
  return "Cofferly Serving Client Example\n" + rule(40) +
         "\n1. Workflow with password and keyfile\n2. Workflow with master key\n3. Both workflows\n"
         "Choose workflow (1, 2, or 3): ";
}

inline const std::string kInvalidChoice =
    "Invalid choice. Please run the script again and choose 1, 2, or 3.\n";
inline const std::string kCannotConnect = "Cannot connect to service. Please start the service first.\n";
inline const std::string kNotRunning = "Service is not running. Please start the service first.\n";
inline const std::string kRunning = "Service is running.\n";

inline std::string separator() {
  // A blank line, a 60-wide rule, then a blank line; the tests expect it between the two workflows
  // of answer 3.
  std::string text = "\n";
  return text.append(rule(60)).append("\n\n");
}

inline const std::string kKeyStepHeader = "\nStep 1: Generating keyfile...\n";
inline std::string key_generated(std::string_view master_key) {
  return "Keyfile generated successfully.\nMaster key: " + std::string(master_key) + "\n";
}
// Empty when the input already exists, so concatenating it adds nothing; the line falls after the
// step-2 header and before the encryption result.
inline std::string sample_created(bool created) {
  return created ? "tmp/model.pt not found. Creating a sample file...\n" : "";
}

inline const std::string kPasswordBanner =
    "Cofferly Serving Client Example - Password and Keyfile Workflow\n" + rule(60) + "\n";
inline const std::string kPasswordEncryptHeader = "\nStep 2: Encrypting file with password and keyfile...\n";
inline const std::string kPasswordEncrypted =
    "File encrypted successfully with password and keyfile.\nEncrypted file saved to tmp/model.enc\n";
inline const std::string kPasswordDecryptHeader = "\nStep 5: Decrypting file with password and keyfile...\n";
inline const std::string kPasswordDecrypted =
    "File decrypted successfully with password and keyfile.\nDecrypted file saved as decrypted_model.pt\n";
inline const std::string kPasswordCompleted = "\nPassword and Keyfile Workflow completed successfully!\n";

// creates_sample is false when tmp/model.pt was there before the run.
inline std::string password_workflow(std::string_view master_key, bool creates_sample) {
  return kPasswordBanner + kRunning + kKeyStepHeader + key_generated(master_key) +
         kPasswordEncryptHeader + sample_created(creates_sample) + kPasswordEncrypted +
         kPasswordDecryptHeader + kPasswordDecrypted + kPasswordCompleted;
}

inline const std::string kMasterKeyBanner =
    "Cofferly Serving Client Example - Master Key Workflow\n" + rule(60) + "\n";
inline const std::string kMasterKeyEncryptHeader = "\nStep 2: Encrypting file with master key directly...\n";
inline const std::string kMasterKeyEncrypted =
    "File encrypted successfully with master key directly.\nEncrypted file saved to tmp/model_direct.enc\n";
inline const std::string kMasterKeyDecryptHeader = "\nStep 5: Decrypting file with master key directly...\n";
inline const std::string kMasterKeyDecrypted =
    "File decrypted successfully with master key directly.\n"
    "Decrypted file saved as decrypted_model_direct.pt\n";
inline const std::string kMasterKeyCompleted = "\nMaster Key Workflow completed successfully!\n";

inline std::string master_key_workflow(std::string_view master_key, bool creates_sample) {
  return kMasterKeyBanner + kRunning + kKeyStepHeader + key_generated(master_key) +
         kMasterKeyEncryptHeader + sample_created(creates_sample) + kMasterKeyEncrypted +
         kMasterKeyDecryptHeader + kMasterKeyDecrypted + kMasterKeyCompleted;
}

// No trailing newline; the tests compare file contents byte for byte, so the sample and each
// decrypted copy must equal exactly this.
inline const std::string kSampleContent = "This is a sample model file content.";

}  // namespace client_example_test::transcript
