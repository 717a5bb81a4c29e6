// Both workflows against a stand-in service: what they send, the files they
// keep, how they report a failed step, and the failures that end the client.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "test_support.hpp"
#include "transcripts.hpp"

namespace client_example_test {
namespace {

namespace t = transcript;

// The client is fed only the menu choice, so the password the tests expect in its requests is this
// fixed one.
const std::string kPassword = "kite_orange_violet";
// A sealed file is expected to be this prefix followed by the plaintext, so both encrypted and
// decrypted copies are checked by plain concatenation.
const std::string kSealed = std::string(StubService::kSealPrefix);

class Workflows : public testing::Test {
 protected:
  // Each test gets its own TempDir with tmp inside it, so no test sees another's files.
  Workflows() { fs::create_directory(tmp()); }
  fs::path tmp() const { return work_.path() / "tmp"; }
  std::string file(std::string_view name) const { return read_file(tmp() / name); }
  bool has(std::string_view name) const { return fs::exists(tmp() / name); }

  // Members are built before the constructor body runs, so tmp() is already usable there.
  TempDir work_;
};

TEST_F(Workflows, BothKeepTheirFilesSideBySide) {
  StubService service;

  // Answer 3 runs both workflows; with no tmp/model.pt present, the sample is created once and
  // used by both.
  const ProgramRun run = run_client(work_.path(), "3\n");

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(file("model.pt"), t::kSampleContent);
  EXPECT_EQ(file("model.enc"), kSealed + t::kSampleContent);
  EXPECT_EQ(file("decrypted_model.pt"), t::kSampleContent);
  EXPECT_EQ(file("model_direct.enc"), kSealed + t::kSampleContent);
  EXPECT_EQ(file("decrypted_model_direct.pt"), t::kSampleContent);
  // Only the sample input and the received files: the key file and the master
  // key stay in memory.
  std::vector<std::string> names;
  // directory_iterator yields entries in no set order, hence the sort before comparing.
  for (const auto& entry : fs::directory_iterator(tmp())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"decrypted_model.pt", "decrypted_model_direct.pt",
                                             "model.enc", "model.pt", "model_direct.enc"}));
}

TEST_F(Workflows, PasswordWorkflowSendsThePasswordAndTheKeyFileTextUnchanged) {
  StubService service;

  const ProgramRun run = run_client(work_.path(), "1\n");

  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<RecordedRequest> requests = service.requests();
  // Four requests, in order: the health check, the key-file request, the encryption upload and the
  // decryption upload.
  ASSERT_EQ(requests.size(), 4u);
  // Compared as parsed JSON, so spacing and member order do not matter, but any extra member fails
  // the check.
  EXPECT_EQ(nlohmann::json::parse(requests[1].body), (nlohmann::json{{"password", kPassword}}));
  // Both uploads must carry the key file text exactly as the stub issued it, together with the
  // password.
  const std::map<std::string, std::string> key_material = {
      {"keyfile_content", std::string(StubService::kKeyfileContent)}, {"password", kPassword}};
  EXPECT_EQ(requests[2].fields, key_material);
  EXPECT_EQ(requests[2].file_content, t::kSampleContent);
  EXPECT_EQ(requests[3].fields, key_material);
  // The decryption upload must be exactly the bytes the client saved from the encryption reply.
  EXPECT_EQ(requests[3].file_content, file("model.enc"));
}

TEST_F(Workflows, MasterKeyWorkflowUploadsAnExistingInputAsItIsWithThePrintedKey) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL and everything after it; a plain literal would end the
  // string at "binary". The CR LF and the bytes above 0x7f make any text-mode or re-encoding
  // change of the upload show.
  const std::string model = "binary\0model\r\n\xff\x80 bytes"s;
  write_file(tmp() / "model.pt", model);
  // A leftover output is expected to be replaced outright, not kept or appended to.
  write_file(tmp() / "model_direct.enc", "from an earlier run, replaced");
  StubService service;

  const ProgramRun run = run_client(work_.path(), "2\n");

  ASSERT_EQ(run.status, 0) << run.err;
  // false: the input already existed, so no sample line may appear.
  EXPECT_EQ(run.out, t::menu() + t::master_key_workflow(StubService::kMasterKey, false));
  const std::vector<RecordedRequest> requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Only the master key goes with each upload; no password or key-file field is expected.
  const std::map<std::string, std::string> key_material = {
      {"master_key_content", std::string(StubService::kMasterKey)}};
  EXPECT_EQ(requests[2].fields, key_material);
  EXPECT_EQ(requests[2].file_content, model);
  EXPECT_EQ(requests[3].fields, key_material);
  EXPECT_EQ(file("model.pt"), model);
  EXPECT_EQ(file("model_direct.enc"), kSealed + model);
  EXPECT_EQ(file("decrypted_model_direct.pt"), model);
}

// A step the service answers with anything but 200: its prefix and the reply
// body, nothing written, nothing after it in that workflow.
struct FailedStep {
  std::string name;
  // The menu answer fed on standard input.
  std::string input;
  // "METHOD /path", the key under which the stub is given the failing reply.
  std::string route;
  int status;
  // Expected standard output after the menu, up to and including the error line.
  std::string printed_after_menu;
  // Files seeded with "earlier run" that must still hold that text afterwards.
  std::vector<std::string> files_left_from_earlier_run;
};

// gtest prints a parameter through PrintTo; this keeps failure messages down to the step's name.
void PrintTo(const FailedStep& step, std::ostream* os) { *os << step.name; }

class StepFailure : public testing::TestWithParam<FailedStep> {};

// Expected verbatim after each error prefix: the reply body for the detail "boom".
const std::string kDetail = R"({"detail":"boom"})";
const std::string kKey = std::string(StubService::kMasterKey);

// Output up to the encryption attempt when tmp/model.pt is missing, so the sample line is
// included.
const std::string kPasswordUpToEncryption =
    t::kPasswordBanner + t::kRunning + t::kKeyStepHeader + t::key_generated(kKey) +
    t::kPasswordEncryptHeader + t::sample_created(true);
const std::string kMasterKeyUpToEncryption =
    t::kMasterKeyBanner + t::kRunning + t::kKeyStepHeader + t::key_generated(kKey) +
    t::kMasterKeyEncryptHeader + t::sample_created(true);

TEST_P(StepFailure, PrintsThePrefixAndTheReplyAndStopsTheWorkflow) {
  const FailedStep& step = GetParam();
  TempDir work;
  fs::create_directory(work.path() / "tmp");
  // All four received files are seeded, the other workflow's too, so any write during the run
  // shows.
  const std::vector<std::string> received = {"model.enc", "decrypted_model.pt", "model_direct.enc",
                                             "decrypted_model_direct.pt"};
  for (const std::string& name : received) {
    write_file(work.path() / "tmp" / name, "earlier run");
  }
  StubService service({{step.route, error_reply(step.status, "boom")}});

  const ProgramRun run = run_client(work.path(), step.input);

  // A failed step is reported on standard output; the client still exits with 0 and writes nothing
  // to standard error.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, t::menu() + step.printed_after_menu);
  for (const std::string& name : step.files_left_from_earlier_run) {
    EXPECT_EQ(read_file(work.path() / "tmp" / name), "earlier run") << name;
  }
}

// The 201 case shows that any status but 200 counts as a failure, and the 422 case shows the same
// for a refused request. In the last case, answer 3 goes on to the master-key workflow after the
// first one fails. It prints no sample line the second time, because the first workflow already
// created tmp/model.pt. Each instance is named after its name field, which gtest requires to be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepFailure,
    testing::Values(
        FailedStep{"KeyFile", "1\n", "POST /generate-keyfile", 500,
                   t::kPasswordBanner + t::kRunning + t::kKeyStepHeader +
                       "Error generating keyfile: " + kDetail + "\n",
                   {"model.enc", "decrypted_model.pt"}},
        FailedStep{"KeyFileRefusedRequest", "2\n", "POST /generate-keyfile", 422,
                   t::kMasterKeyBanner + t::kRunning + t::kKeyStepHeader +
                       "Error generating keyfile: " + kDetail + "\n",
                   {"model_direct.enc", "decrypted_model_direct.pt"}},
        FailedStep{"PasswordEncryption", "1\n", "POST /encrypt-file", 500,
                   kPasswordUpToEncryption + "Error encrypting file with password and keyfile: " +
                       kDetail + "\n",
                   {"model.enc", "decrypted_model.pt"}},
        FailedStep{"PasswordEncryptionAnsweredWithOtherSuccess", "1\n", "POST /encrypt-file", 201,
                   kPasswordUpToEncryption + "Error encrypting file with password and keyfile: " +
                       kDetail + "\n",
                   {"model.enc", "decrypted_model.pt"}},
        FailedStep{"PasswordDecryption", "1\n", "POST /decrypt-file", 500,
                   kPasswordUpToEncryption + t::kPasswordEncrypted + t::kPasswordDecryptHeader +
                       "Error decrypting file: " + kDetail + "\n",
                   {"decrypted_model.pt"}},
        FailedStep{"MasterKeyEncryption", "2\n", "POST /encrypt-file", 500,
                   kMasterKeyUpToEncryption + "Error encrypting file with master key: " + kDetail + "\n",
                   {"model_direct.enc", "decrypted_model_direct.pt"}},
        FailedStep{"MasterKeyDecryption", "2\n", "POST /decrypt-file", 500,
                   kMasterKeyUpToEncryption + t::kMasterKeyEncrypted + t::kMasterKeyDecryptHeader +
                       "Error decrypting file with master key: " + kDetail + "\n",
                   {"decrypted_model_direct.pt"}},
        FailedStep{"EncryptionInBothWorkflows", "3\n", "POST /encrypt-file", 500,
                   kPasswordUpToEncryption + "Error encrypting file with password and keyfile: " +
                       kDetail + "\n" + t::separator() + t::kMasterKeyBanner + t::kRunning +
                       t::kKeyStepHeader + t::key_generated(kKey) + t::kMasterKeyEncryptHeader +
                       "Error encrypting file with master key: " + kDetail + "\n",
                   {"model.enc", "decrypted_model.pt", "model_direct.enc", "decrypted_model_direct.pt"}}),
    [](const testing::TestParamInfo<FailedStep>& info) { return info.param.name; });

// Failures the client does not report itself: one line on standard error,
// status 1, and nothing more is run.
struct FatalFailure {
  std::string name;
  // Per-route handlers given to the stub; an empty map gives none.
  std::map<std::string, StubService::Handler> replies;
  // Prepares the work directory before the stub starts and the client runs.
  std::function<void(const fs::path& work)> arrange;
  std::string printed_after_menu;
  std::string error;
};
void PrintTo(const FatalFailure& failure, std::ostream* os) { *os << failure.name; }

// make_tmp is the usual setup; leave_out_tmp makes writing the sample fail; make_model_a_directory
// puts a directory where the input file is read.
void make_tmp(const fs::path& work) { fs::create_directory(work / "tmp"); }
void leave_out_tmp(const fs::path&) {}
void make_model_a_directory(const fs::path& work) { fs::create_directories(work / "tmp" / "model.pt"); }

class ClientFailure : public testing::TestWithParam<FatalFailure> {};

TEST_P(ClientFailure, EndsTheClientWithOneErrorLine) {
  const FatalFailure& failure = GetParam();
  TempDir work;
  failure.arrange(work.path());
  StubService service(failure.replies);

  // Answer 3, so the test also shows that a fatal failure skips the second workflow.
  const ProgramRun run = run_client(work.path(), "3\n");

  // Status 1 sets these apart from the reported step failures above, which end with 0.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, t::menu() + failure.printed_after_menu);
  EXPECT_EQ(run.err, "cofferly-client-example: error: " + failure.error + "\n");
  // The second workflow of the answer "3" never starts.
  EXPECT_EQ(service.request_lines(),
            (std::vector<std::string>{"GET /health", "POST /generate-keyfile"}));
}

// Answers with the given body as JSON, so only that body's content can trip the client's reading
// of the reply.
StubService::Handler key_file_reply(std::string body) {
  return [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  };
}

// Sends the reply's head and then closes the connection halfway.
void break_off_reply(const httplib::Request&, httplib::Response& res) {
  // The provider returns false at once, so the announced 1000 bytes never come: the client gets
  // the headers and then a closed connection.
  res.set_content_provider(1000, "application/json",
                           [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

// Output through a successful step 1 of the password workflow, the first workflow of answer 3.
const std::string kKeyStepOk = t::kPasswordBanner + t::kRunning + t::kKeyStepHeader + t::key_generated(kKey);

// Only the two file cases get past step 1 and print the master key; the others fail on the
// key-file reply itself.
INSTANTIATE_TEST_SUITE_P(
    Failures, ClientFailure,
    testing::Values(
        FatalFailure{"NoTmpDirectory", {}, leave_out_tmp,
                     kKeyStepOk + t::kPasswordEncryptHeader + t::sample_created(true),
                     R"(cannot write "tmp/model.pt": No such file or directory)"},
        // Anything standing at tmp/model.pt counts as the input; a directory
        // then cannot be read.
        FatalFailure{"InputIsADirectory", {}, make_model_a_directory,
                     kKeyStepOk + t::kPasswordEncryptHeader,
                     R"(cannot read "tmp/model.pt": Is a directory)"},
        FatalFailure{"KeyFileReplyNotJson",
                     {{"POST /generate-keyfile", key_file_reply("not json")}}, make_tmp,
                     t::kPasswordBanner + t::kRunning + t::kKeyStepHeader,
                     "reading the key-file reply: the body is not JSON text"},
        FatalFailure{"KeyFileReplyNotAnObject",
                     {{"POST /generate-keyfile", key_file_reply(R"(["a", "b"])")}}, make_tmp,
                     t::kPasswordBanner + t::kRunning + t::kKeyStepHeader,
                     "reading the key-file reply: the body is not a JSON object"},
        FatalFailure{"KeyFileReplyWithoutMasterKey",
                     {{"POST /generate-keyfile", key_file_reply(R"({"keyfile_content": "{}"})")}}, make_tmp,
                     t::kPasswordBanner + t::kRunning + t::kKeyStepHeader,
                     R"(reading the key-file reply: member "master_key" is missing)"},
        FatalFailure{"KeyFileReplyWithNumberAsKeyFile",
                     {{"POST /generate-keyfile",
                       key_file_reply(R"({"keyfile_content": 7, "master_key": "00"})")}},
                     make_tmp, t::kPasswordBanner + t::kRunning + t::kKeyStepHeader,
                     R"(reading the key-file reply: member "keyfile_content" is not text)"},
        FatalFailure{"ConnectionLostAfterTheCheck", {{"POST /generate-keyfile", break_off_reply}},
                     make_tmp, t::kPasswordBanner + t::kRunning + t::kKeyStepHeader,
                     "POST /generate-keyfile: the connection broke before the whole reply arrived"}),
    [](const testing::TestParamInfo<FatalFailure>& info) { return info.param.name; });

}  // namespace
}  // namespace client_example_test
