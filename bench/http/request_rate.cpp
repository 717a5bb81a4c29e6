/*
 * Runs one timed load per client count. Each run starts that many threads, each with its own
 * client, all sharing one request counter and one deadline. Each thread keeps private tallies and
 * merges them under a mutex when it stops. The merged latencies are then sorted so that
 * percentiles can be read by index. measure_request_rate prints each run as it ends, then adds one
 * summary row per run.
 */
#include "http/request_rate.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/summary.hpp"
#include "http/service_client.hpp"

namespace cofferly::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct RunResult {
  int clients = 0;
  double seconds = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::string first_failure;
  std::vector<double> latencies_ms;  // of the successful requests

  // Counts successful requests only.
  double rate() const { return seconds > 0 ? static_cast<double>(succeeded) / seconds : 0; }
  double latency_percentile(double fraction) const {
    if (latencies_ms.empty()) return 0;
    // Truncating rank on the sorted latencies: with 200 samples, p99 reads index floor(0.99 * 199)
    // = 197 and p50 reads index 99.
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(latencies_ms.size() - 1));
    return latencies_ms[index];
  }
};

std::string describe_failure(const httplib::Result& reply) {
  // With no reply the transport error is shown; otherwise the status and at most 120 bytes of
  // body.
  if (!reply) return "no reply: " + httplib::to_string(reply.error());
  std::string body = reply->body.substr(0, 120);
  return "status " + std::to_string(reply->status) + (body.empty() ? "" : ": " + body);
}

RunResult run_clients(const RequestRateSettings& settings, int clients) {
  RunResult result;
  result.clients = clients;
  std::mutex merge;
  std::atomic<std::uint64_t> issued{0};
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(settings.seconds_per_run));

  auto client_loop = [&] {
    auto client = make_service_client(settings.port, 120);
    RunResult mine;
    // The slot is claimed before the deadline is checked, so at most max_requests slots are handed
    // out across all threads; a slot claimed after the deadline simply goes unused.
    while (issued.fetch_add(1) < settings.max_requests && Clock::now() < deadline) {
      const auto sent = Clock::now();
      const httplib::Result reply = settings.method == "GET"
                                        ? client->Get(settings.path)
                                        : client->Post(settings.path, settings.json_body, "application/json");
      const double latency_ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
      if (reply && reply->status == 200) {
        ++mine.succeeded;
        mine.latencies_ms.push_back(latency_ms);
      } else {
        // Only each thread's first failure is kept, however many follow.
        if (mine.failed++ == 0) mine.first_failure = describe_failure(reply);
      }
    }
    const std::lock_guard lock(merge);
    result.succeeded += mine.succeeded;
    // The run keeps the first failure of whichever thread with failures merges first.
    if (result.failed == 0 && mine.failed > 0) result.first_failure = mine.first_failure;
    result.failed += mine.failed;
    result.latencies_ms.insert(result.latencies_ms.end(), mine.latencies_ms.begin(), mine.latencies_ms.end());
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) threads.emplace_back(client_loop);
  for (auto& thread : threads) thread.join();
  // The time spans thread start-up, client setup and all joins.
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // latency_percentile depends on this sort.
  std::sort(result.latencies_ms.begin(), result.latencies_ms.end());
  return result;
}

std::string clients_label(int clients) {
  return std::to_string(clients) + (clients == 1 ? " client" : " clients");
}

}  // namespace

bool measure_request_rate(const RequestRateSettings& settings) {
  std::vector<RunResult> runs;
  for (const int clients : settings.client_counts) {
    runs.push_back(run_clients(settings, clients));
    const RunResult& run = runs.back();
    std::printf("%s, %s: %llu ok, %llu failed in %.2f s: %.1f req/s, latency p50 %.2f ms, p99 %.2f ms\n",
                settings.label.c_str(), clients_label(clients).c_str(),
                static_cast<unsigned long long>(run.succeeded), static_cast<unsigned long long>(run.failed),
                run.seconds, run.rate(), run.latency_percentile(0.5), run.latency_percentile(0.99));
    if (run.failed > 0) std::printf("  first failure: %s\n", run.first_failure.c_str());
    std::fflush(stdout);
  }

  bool all_served = true;
  for (const RunResult& run : runs) {
    std::string result;
    // A run with no success makes the whole result false, yet later runs are still reported.
    if (run.succeeded == 0) {
      all_served = false;
      result = "failed: " + run.first_failure;
    } else {
      // Rates under 100 req/s keep one decimal, for example 42.37 is shown with one and 1234.6
      // with none.
      const int decimals = run.rate() < 100 ? 1 : 0;
      result = fixed(run.rate(), decimals) + " req/s (p50 " + fixed(run.latency_percentile(0.5), 2) +
               " ms, p99 " + fixed(run.latency_percentile(0.99), 2) + " ms)";
      // Every run after the first is compared with the first: 800 req/s against 400 gives "2.00x
      // of 1 client".
      if (&run != &runs.front() && runs.front().rate() > 0) {
        result += ", " + fixed(run.rate() / runs.front().rate(), 2) + "x of " + clients_label(runs.front().clients);
      }
      if (run.failed > 0) result += ", " + std::to_string(run.failed) + " failed";
    }
    append_summary_row({.section = "service",
                        .what = settings.label + ", " + clients_label(run.clients),
                        .result = result,
                        .target = "",
                        .verdict = ""});
  }
  return all_served;
}

}  // namespace cofferly::bench
