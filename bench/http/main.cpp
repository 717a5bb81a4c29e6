// Load generator for cofferly-serving, run by bench/run.sh. It talks to
// 127.0.0.1 only. Sub-commands:
//   wait-ready --seconds S                      until GET /health answers 200
//   rate --method GET|POST --path P [--json BODY] --clients 1,8 --seconds S --max-requests N --label L
//   slow-clients --idle N --trickling N --half-sent N --probes N
//   upload --path P --file F [--field NAME=VALUE]... [--output O] [--expect E] [--counted-bytes N]
//          [--repeat N] [--warm-up N] --label L
// Summary rows go to the file named by COFFERLY_BENCH_SUMMARY.

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "http/request_rate.hpp"
#include "http/service_client.hpp"
#include "http/slow_clients.hpp"
#include "http/upload.hpp"

namespace {

using namespace cofferly::bench;

// The default port for every subcommand unless --port overrides it; each settings struct receives
// the port only after parsing.
constexpr int kServicePort = 9008;

bool wait_until_ready(int port, double seconds) {
  // The fractional seconds are converted to the steady clock's own duration, so a value such as
  // 2.5 keeps its half second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                               std::chrono::duration<double>(seconds));
  // The do-while makes at least one attempt even with --seconds 0, which then amounts to a single
  // check.
  do {
    auto client = make_service_client(port, 2);
    // No reply, or any status other than 200, means a 100 ms pause and another try until the
    // deadline has passed.
    if (const auto reply = client->Get("/health"); reply && reply->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Load generator for cofferly-serving (127.0.0.1 only)"};
  // Exactly one subcommand must be given; CLI11 rejects none and rejects several.
  app.require_subcommand(1);
  int port = kServicePort;
  app.add_option("--port", port, "the service's port on 127.0.0.1")->check(CLI::Range(1, 65535));

  double ready_seconds = 15;
  auto* wait_ready = app.add_subcommand("wait-ready", "wait until GET /health answers 200");
  wait_ready->add_option("--seconds", ready_seconds)->check(CLI::Range(0.0, 600.0));

  // These defaults hold when the rate options are omitted: GET /health with 1 and 8 clients, 3 s
  // per run and at most 100000 requests.
  RequestRateSettings rate{.label = "",
                           .method = "GET",
                           .path = "/health",
                           .json_body = "",
                           .client_counts = {1, 8},
                           .seconds_per_run = 3,
                           .max_requests = 100000,
                           .port = kServicePort};
  auto* rate_command = app.add_subcommand("rate", "requests per second with 1, 8, ... clients");
  rate_command->add_option("--label", rate.label)->required();
  rate_command->add_option("--method", rate.method)->check(CLI::IsMember({"GET", "POST"}));
  rate_command->add_option("--path", rate.path)->required();
  rate_command->add_option("--json", rate.json_body, "body of a POST");
  // A value such as 1,8,32 is split at the commas into a list, and each entry must lie between 1
  // and 256.
  rate_command->add_option("--clients", rate.client_counts)->delimiter(',')->check(CLI::Range(1, 256));
  rate_command->add_option("--seconds", rate.seconds_per_run)->check(CLI::Range(0.1, 600.0));
  rate_command->add_option("--max-requests", rate.max_requests)->check(CLI::Range(1, 10000000));

  // The defaults are 1000 idle, 1000 trickling and 200 half-sent connections, with 20 probes.
  SlowClientSettings slow{.idle = 1000, .trickling = 1000, .half_sent = 200, .probes = 20, .port = kServicePort};
  auto* slow_command = app.add_subcommand("slow-clients", "GET /health while many connections idle or trickle");
  slow_command->add_option("--idle", slow.idle)->check(CLI::Range(0, 5000));
  slow_command->add_option("--trickling", slow.trickling)->check(CLI::Range(0, 5000));
  slow_command->add_option("--half-sent", slow.half_sent)->check(CLI::Range(0, 5000));
  slow_command->add_option("--probes", slow.probes)->check(CLI::Range(1, 1000));

  UploadSettings upload{.label = "",
                        .path = "",
                        .file = "",
                        .fields = {},
                        .output = "",
                        .expect = "",
                        .counted_bytes = 0,
                        .port = kServicePort,
                        .timeout_seconds = 600,
                        .repetitions = 1,
                        .warm_up_runs = 0};
  // --field values are gathered as raw strings and split into name and value only after parsing.
  std::vector<std::string> fields;
  auto* upload_command = app.add_subcommand("upload", "timed multipart uploads");
  upload_command->add_option("--label", upload.label)->required();
  upload_command->add_option("--path", upload.path)->required();
  upload_command->add_option("--file", upload.file)->required()->check(CLI::ExistingFile);
  upload_command->add_option("--field", fields, "a text part, NAME=VALUE");
  upload_command->add_option("--output", upload.output, "save the reply body here");
  upload_command->add_option("--expect", upload.expect, "the reply body must equal this file")
      ->check(CLI::ExistingFile);
  upload_command->add_option("--counted-bytes", upload.counted_bytes, "bytes the rate counts");
  upload_command->add_option("--timeout", upload.timeout_seconds)->check(CLI::Range(1, 3600));
  upload_command->add_option("--repeat", upload.repetitions, "runs; the median counts")->check(CLI::Range(1, 100));
  upload_command->add_option("--warm-up", upload.warm_up_runs, "untimed runs before them")->check(CLI::Range(0, 100));

  // CLI11_PARSE returns from main with CLI11's exit code on a parse error or on --help.
  CLI11_PARSE(app, argc, argv);

  // wait-ready exits with 0 once the service has answered 200, and with 1 if the deadline passes
  // first.
  if (wait_ready->parsed()) return wait_until_ready(port, ready_seconds) ? 0 : 1;
  if (rate_command->parsed()) {
    // The parsed --port is copied in, since the settings were built with the default before
    // parsing.
    rate.port = port;
    return measure_request_rate(rate) ? 0 : 1;
  }
  if (slow_command->parsed()) {
    slow.port = port;
    return measure_slow_clients(slow) ? 0 : 1;
  }
  // Only the upload subcommand reaches this point: exactly one subcommand is required, and the
  // branches above have returned for the others.
  for (const std::string& field : fields) {
    // The name ends at the first '=', so a=b=c gives name a and value b=c, and an empty name or an
    // empty value is accepted.
    const auto equals = field.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "cofferly-bench-http: error: --field %s: expected NAME=VALUE\n", field.c_str());
      // A field without '=' exits with 2, which sets it apart from the 1 of a failed measurement.
      return 2;
    }
    upload.fields.emplace_back(field.substr(0, equals), field.substr(equals + 1));
  }
  upload.port = port;
  return measure_upload(upload) ? 0 : 1;
}
