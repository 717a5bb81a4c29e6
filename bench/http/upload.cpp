#include "http/upload.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "common/summary.hpp"
#include "http/multipart_body.hpp"
#include "http/service_client.hpp"
#include "http/socket_exchange.hpp"

namespace cofferly::bench {

namespace {

using Clock = std::chrono::steady_clock;

void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// The request's header section; the body is sent as it stands.
std::string request_head(const UploadSettings& settings, const MultipartBody& body) {
  return "POST " + settings.path + " HTTP/1.1\r\nHost: " + std::string(kLoopbackAddress) + ":" +
         std::to_string(settings.port) + "\r\nContent-Type: " + body.content_type +
         "\r\nContent-Length: " + std::to_string(body.content.size()) + "\r\nAccept-Encoding: identity\r\n\r\n";
}

// Timed from the first byte sent to the last byte of the reply received.
// The reply lands in a buffer whose pages were touched before the clock
// started, so the time is not spent faulting in fresh memory.
double send(const UploadSettings& settings, const std::string& head, const MultipartBody& body, SocketReply& reply) {
  const auto start = Clock::now();
  exchange_over_socket(settings.port, head, body.content, std::chrono::seconds(settings.timeout_seconds), reply);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What is wrong with the reply, or nothing.
std::string check(const UploadSettings& settings, const SocketReply& reply, const std::string& expected) {
  if (!reply.error.empty()) return "no reply: " + reply.error;
  if (reply.status != 200) return "status " + std::to_string(reply.status) + ": " + std::string(reply.body_text().substr(0, 200));
  if (!settings.expect.empty() && reply.body_text() != expected) return "the reply differs from " + settings.expect;
  return "";
}

// Sends the upload `warm_up_runs` times untimed, then `repetitions` times,
// and reports the median time; every reply is checked, and the last one
// saved.
bool run(const UploadSettings& settings) {
  const MultipartBody body = build_multipart_body(settings.fields, "file", settings.file);
  const std::uint64_t sent = body.file_size_in_bytes;
  const std::uint64_t counted = settings.counted_bytes > 0 ? settings.counted_bytes : sent;
  const std::string expected = settings.expect.empty() ? "" : read_file(settings.expect);

  const std::string head = request_head(settings, body);

  std::vector<double> seconds;
  std::string failure;
  SocketReply reply;
  // A package is about 4/3 of its plaintext, and a plaintext smaller than its package.
  reply.body.resize(sent * 3 / 2 + (1 << 20));
  for (int i = 0; i < settings.warm_up_runs && failure.empty(); ++i) {
    send(settings, head, body, reply);
    failure = check(settings, reply, expected);
  }
  for (int i = 0; i < settings.repetitions && failure.empty(); ++i) {
    seconds.push_back(send(settings, head, body, reply));
    failure = check(settings, reply, expected);
  }
  if (failure.empty() && !settings.output.empty()) write_file(settings.output, reply.body_text());

  if (seconds.empty()) seconds.push_back(0);  // failed while warming up
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  const double rate = median > 0 ? static_cast<double>(counted) / median / 1e6 : 0;
  const std::string runs = seconds.size() > 1 ? ", median of " + std::to_string(seconds.size()) : "";
  std::printf("%s: sent %.1f MiB, received %.1f MiB in %.3f s%s: %.0f MB/s%s%s\n", settings.label.c_str(),
              static_cast<double>(sent) / (1 << 20), static_cast<double>(reply.body_size) / (1 << 20), median,
              runs.c_str(), rate, failure.empty() ? "" : "; FAILED: ", failure.c_str());
  std::fflush(stdout);
  append_summary_row({.section = "service",
                      .what = settings.label,
                      .result = failure.empty() ? fixed(rate, 0) + " MB/s (" + fixed(median, 3) + " s" + runs + ")"
                                                : "failed: " + failure,
                      .target = "",
                      .verdict = ""});
  return failure.empty();
}

}  // namespace

bool measure_upload(const UploadSettings& settings) {
  try {
    return run(settings);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "cofferly-bench-http: error: %s: %s\n", settings.label.c_str(), failure.what());
    return false;
  }
}

}  // namespace cofferly::bench
