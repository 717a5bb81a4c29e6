// The client against the real service, started for each test in a working
// directory of its own, where the service makes tmp and the client keeps its
// files beside it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>

#include "test_support.hpp"
#include "transcripts.hpp"

namespace client_example_test {
namespace {

namespace t = transcript;
using namespace std::chrono_literals;

// Given to the service as its default master key in some cases; the workflows must behave the same
// with and without it.
const std::string kDefaultMasterKey = "a7e7f6171be2979943dd89188223ba016b8bbdcdea1f50ab83e8e205f7af0527";

// The service started in `working_dir`, ready once it answers GET /health.
class RunningService {
 public:
  // Starts the service with the environment change (nullopt removes the variable), then polls GET
  // /health every 20 ms for up to 30 s. If the service exits first or time runs out, it throws
  // with the service's standard error so far.
  RunningService(const fs::path& working_dir, std::optional<std::string> default_master_key)
      : process_(COFFERLY_SERVING_PROGRAM, working_dir, "",
                 {{"COFFERLLY_MASTER_KEY", std::move(default_master_key)}}) {
    httplib::Client probe("127.0.0.1", kServicePort);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && !process_.has_exited()) {
      if (const auto reply = probe.Get("/health"); reply && reply->status == 200) {
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("the service did not come up: " + process_.err());
  }

 private:
  StartedProgram process_;
};

// The hex text after each "Master key: ", when it is 64 lower-case hex digits.
std::vector<std::string> printed_master_keys(std::string_view out) {
  constexpr std::string_view kLabel = "Master key: ";
  std::vector<std::string> keys;
  // Each search starts one past the last label, so every occurrence is found.
  for (auto label = out.find(kLabel); label != std::string_view::npos; label = out.find(kLabel, label + 1)) {
    const auto start = label + kLabel.size();
    // When no line end follows, find gives npos and the subtraction wraps, so substr takes the
    // rest of the text.
    const std::string_view key = out.substr(start, out.find('\n', start) - start);
    // Text that is not exactly 64 lower-case hex digits is skipped, so a line that merely contains
    // the label does not count as a key.
    if (key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string_view::npos) {
      keys.emplace_back(key);
    }
  }
  return keys;
}

// The reply of POST /encrypt-file as saved: a package written with a
// two-space indent.
void expect_indented_package(const std::string& text) {
  // ordered_json keeps members in file order, so the check covers their order as well as their
  // names. Dumping with indent 2 and comparing to the text checks the exact layout.
  const auto package = nlohmann::ordered_json::parse(text);
  std::vector<std::string> members;
  for (const auto& [name, value] : package.items()) {
    members.push_back(name);
  }
  EXPECT_EQ(members, (std::vector<std::string>{"version", "cipher", "nonce", "tag", "ciphertext"}));
  EXPECT_EQ(package.dump(2), text);
}

std::string model_bytes(std::size_t size) {
  // A fixed seed gives every run the same pseudo-random bytes, which are not text, so the round
  // trip is checked byte for byte.
  std::mt19937 generator(20240506);
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    // The conversion keeps only the low byte of each 32-bit output.
    byte = static_cast<char>(generator());
  }
  return bytes;
}

// Answer 3 against the real service. Both workflows must print distinct keys, match the
// transcripts exactly, and leave their five files side by side in tmp.
TEST(ClientWithService, BothWorkflowsLeaveTheirFilesSideBySide) {
  ASSERT_TRUE(service_port_is_free()) << "another program listens on port " << kServicePort;
  TempDir work;
  RunningService service(work.path(), std::nullopt);
  const fs::path tmp = work.path() / "tmp";

  const ProgramRun run = run_client(work.path(), "3\n");

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> keys = printed_master_keys(run.out);
  ASSERT_EQ(keys.size(), 2u) << run.out;
  EXPECT_NE(keys[0], keys[1]) << "each workflow has a key file of its own";
  EXPECT_EQ(run.out, t::menu() + t::password_workflow(keys[0], true) + t::separator() +
                         t::master_key_workflow(keys[1], false));

  // tmp starts without a model, so the client creates the sample file and both decrypted copies
  // must equal the sample content.
  EXPECT_EQ(read_file(tmp / "model.pt"), t::kSampleContent);
  EXPECT_EQ(read_file(tmp / "decrypted_model.pt"), t::kSampleContent);
  EXPECT_EQ(read_file(tmp / "decrypted_model_direct.pt"), t::kSampleContent);
  expect_indented_package(read_file(tmp / "model.enc"));
  expect_indented_package(read_file(tmp / "model_direct.enc"));
}

struct ServiceCase {
  std::string name;
  std::string input;
  std::optional<std::string> default_master_key;
};
void PrintTo(const ServiceCase& service_case, std::ostream* os) { *os << service_case.name; }

class WorkflowWithService : public testing::TestWithParam<ServiceCase> {};

// The service's default master key plays no part in either workflow: both
// bring key material of their own.
TEST_P(WorkflowWithService, RoundTripsAnExistingModelByteForByte) {
  const ServiceCase& service_case = GetParam();
  ASSERT_TRUE(service_port_is_free()) << "another program listens on port " << kServicePort;
  TempDir work;
  RunningService service(work.path(), service_case.default_master_key);
  const fs::path tmp = work.path() / "tmp";
  // 1 << 20 bytes, i.e. 1,048,576, written before the run, so the client must use this model and
  // leave it unchanged.
  const std::string model = model_bytes(1 << 20);
  write_file(tmp / "model.pt", model);

  const ProgramRun run = run_client(work.path(), service_case.input);

  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> keys = printed_master_keys(run.out);
  ASSERT_EQ(keys.size(), 1u) << run.out;
  // "1\n" picks the password workflow; the other cases send " 2 \n" for the master-key workflow.
  const bool password_workflow = service_case.input == "1\n";
  EXPECT_EQ(run.out, t::menu() + (password_workflow ? t::password_workflow(keys[0], false)
                                                    : t::master_key_workflow(keys[0], false)));
  EXPECT_EQ(read_file(tmp / "model.pt"), model);
  EXPECT_EQ(read_file(tmp / (password_workflow ? "decrypted_model.pt" : "decrypted_model_direct.pt")),
            model);
}

// Each workflow runs once with the service's default key unset and once with it set.
INSTANTIATE_TEST_SUITE_P(
    Workflows, WorkflowWithService,
    testing::Values(ServiceCase{"Password", "1\n", std::nullopt},
                    ServiceCase{"PasswordBesideDefaultKey", "1\n", kDefaultMasterKey},
                    ServiceCase{"MasterKey", " 2 \n", std::nullopt},
                    ServiceCase{"MasterKeyBesideDefaultKey", " 2 \n", kDefaultMasterKey}),
    [](const testing::TestParamInfo<ServiceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace client_example_test
