// The menu: which answers run which workflow, and what the client does when
// no service answers or there is no answer at all.

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "transcripts.hpp"

namespace client_example_test {
namespace {

namespace t = transcript;

// The four requests one workflow makes, in order, when every step succeeds.
const std::vector<std::string> kPasswordRequests = {"GET /health", "POST /generate-keyfile",
                                                    "POST /encrypt-file", "POST /decrypt-file"};

// Answer 3 runs both workflows in turn, so its expected requests are this list twice.
std::vector<std::string> twice(const std::vector<std::string>& requests) {
  std::vector<std::string> both = requests;
  both.insert(both.end(), requests.begin(), requests.end());
  return both;
}

// One menu answer: the bytes fed on standard input, the whole expected output after the menu, and
// the request lines the stub must record.
struct MenuCase {
  std::string name;
  std::string input;
  std::string printed_after_menu;
  std::vector<std::string> requests;
};

// Lets gtest show a failing case by its name instead of its raw bytes.
void PrintTo(const MenuCase& answer, std::ostream* os) { *os << answer.name; }

class MenuAnswer : public testing::TestWithParam<MenuCase> {};

// Each case gets a fresh working directory with tmp already present and a stub service that
// records every request.
TEST_P(MenuAnswer, RunsTheChosenWorkflowsOrNone) {
  const MenuCase& answer = GetParam();
  TempDir work;
  fs::create_directory(work.path() / "tmp");
  StubService service;

  const ProgramRun run = run_client(work.path(), answer.input);

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The output is compared whole, so an extra or missing line anywhere fails the case.
  EXPECT_EQ(run.out, t::menu() + answer.printed_after_menu);
  EXPECT_EQ(service.request_lines(), answer.requests);
}

// Leading and trailing white space is accepted, ASCII or Unicode, as is a missing line end. A
// zero-width space, an empty line, 4, two numbers or a leading zero each print the invalid-choice
// message, make no request and still exit with 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, MenuAnswer,
    testing::Values(
        MenuCase{"One", "1\n", t::password_workflow(StubService::kMasterKey, true), kPasswordRequests},
        MenuCase{"TwoWithSpaces", " 2 \n", t::master_key_workflow(StubService::kMasterKey, true),
                 kPasswordRequests},
        MenuCase{"TwoWithoutLineEnd", "2", t::master_key_workflow(StubService::kMasterKey, true),
                 kPasswordRequests},
        // Unicode white space too: no-break space, ideographic space, CRLF.
        MenuCase{"TwoWithUnicodeSpaces", "\xc2\xa0" "2\xe3\x80\x80\r\n",
                 t::master_key_workflow(StubService::kMasterKey, true), kPasswordRequests},
        MenuCase{"OneWithLineSeparatorAndUnitSeparator", "\x1f" "1\xe2\x80\xa8\n",
                 t::password_workflow(StubService::kMasterKey, true), kPasswordRequests},
        MenuCase{"ZeroWidthSpaceIsNoWhiteSpace", "\xe2\x80\x8b" "1\n", t::kInvalidChoice, {}},
        MenuCase{"Three", "3\n",
                 t::password_workflow(StubService::kMasterKey, true) + t::separator() +
                     t::master_key_workflow(StubService::kMasterKey, false),
                 twice(kPasswordRequests)},
        MenuCase{"Empty", "\n", t::kInvalidChoice, {}},
        MenuCase{"Four", "4\n", t::kInvalidChoice, {}},
        MenuCase{"TwoNumbers", "1 2\n", t::kInvalidChoice, {}},
        MenuCase{"LeadingZero", "01\n", t::kInvalidChoice, {}}),
    [](const testing::TestParamInfo<MenuCase>& info) { return info.param.name; });

// With nothing on the port, each workflow prints that it cannot connect and returns. Answer 3
// still goes on to the second workflow, and the program exits with 0 and an empty standard error.
TEST(Menu, WithoutServiceBothWorkflowsSayTheyCannotConnect) {
  ASSERT_TRUE(service_port_is_free()) << "another program listens on port " << kServicePort;
  TempDir work;
  fs::create_directory(work.path() / "tmp");

  const ProgramRun run = run_client(work.path(), "3\n");

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, t::menu() + t::kPasswordBanner + t::kCannotConnect + t::separator() +
                         t::kMasterKeyBanner + t::kCannotConnect);
}

TEST(Menu, ServiceAnsweringHealthWithAnErrorIsNotRunning) {
  TempDir work;
  fs::create_directory(work.path() / "tmp");
  // Health answers with 404, so each workflow stops after its health check and only two GET
  // /health requests arrive.
  StubService service({{"GET /health", error_reply(404, "Not Found")}});

  const ProgramRun run = run_client(work.path(), "3\n");

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, t::menu() + t::kPasswordBanner + t::kNotRunning + t::separator() +
                         t::kMasterKeyBanner + t::kNotRunning);
  EXPECT_EQ(service.request_lines(), (std::vector<std::string>{"GET /health", "GET /health"}));
}

// No tmp is made here, since no workflow starts.
TEST(Menu, EndOfInputInsteadOfAnAnswerEndsWithAnError) {
  TempDir work;
  StubService service;

  const ProgramRun run = run_client(work.path(), "");

  // With no input at all the menu is printed, then main reports the error on standard error and
  // exits with 1 before any request is made.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, t::menu());
  EXPECT_EQ(run.err, "cofferly-client-example: error: reading the workflow choice: end of input\n");
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace client_example_test
