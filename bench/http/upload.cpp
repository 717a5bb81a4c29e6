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

namespace cofferly::bench {

namespace {

using Clock = std::chrono::steady_clock;

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

struct Reply {
  int status = -1;
  std::string body;
  std::string error;  // set when no reply came
  double seconds = 0;
};

// The body goes out through a content provider over the prepared buffer:
// httplib copies the request object on its way (a body held in it would be
// copied too, inside the timed span). The reply lands in a buffer whose
// pages were touched before the clock started, so the time is not spent
// faulting in fresh memory.
Reply send(const UploadSettings& settings, const MultipartBody& body, std::size_t expected_reply_size) {
  auto client = make_service_client(settings.port, settings.timeout_seconds);
  httplib::Request request;
  request.method = "POST";
  request.path = settings.path;
  request.headers = {{"Content-Type", body.content_type}};
  request.content_length_ = body.content.size();
  request.content_provider_ = [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    return sink.write(body.content.data() + offset, length);
  };

  Reply reply;
  reply.body.resize(expected_reply_size);
  reply.body.clear();
  request.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
    reply.body.append(data, size);
    return true;
  };

  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  const auto start = Clock::now();
  const bool answered = client->send(request, response, error);
  reply.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (answered) {
    reply.status = response.status;
  } else {
    reply.error = "no reply: " + httplib::to_string(error);
  }
  return reply;
}

// What is wrong with the reply, or nothing.
std::string check(const UploadSettings& settings, const Reply& reply, const std::string& expected) {
  if (!reply.error.empty()) return reply.error;
  if (reply.status != 200) return "status " + std::to_string(reply.status) + ": " + reply.body.substr(0, 200);
  if (!settings.expect.empty() && reply.body != expected) return "the reply differs from " + settings.expect;
  return "";
}

// Sends the upload `repetitions` times and reports the median time; every
// reply is checked, and the last one saved.
bool run(const UploadSettings& settings) {
  const MultipartBody body = build_multipart_body(settings.fields, "file", settings.file);
  const std::uint64_t sent = body.file_size_in_bytes;
  const std::uint64_t counted = settings.counted_bytes > 0 ? settings.counted_bytes : sent;
  const std::string expected = settings.expect.empty() ? "" : read_file(settings.expect);

  std::vector<double> seconds;
  std::string failure;
  Reply reply;
  for (int i = 0; i < settings.repetitions && failure.empty(); ++i) {
    // A package is about 4/3 of its plaintext, and a plaintext smaller than its package.
    reply = send(settings, body, sent * 3 / 2 + (1 << 20));
    failure = check(settings, reply, expected);
    seconds.push_back(reply.seconds);
  }
  if (failure.empty() && !settings.output.empty()) write_file(settings.output, reply.body);

  std::sort(seconds.begin(), seconds.end());
  const double median = seconds[seconds.size() / 2];
  const double rate = static_cast<double>(counted) / median / 1e6;
  const std::string runs = seconds.size() > 1 ? ", median of " + std::to_string(seconds.size()) : "";
  std::printf("%s: sent %.1f MiB, received %.1f MiB in %.3f s%s: %.0f MB/s%s%s\n", settings.label.c_str(),
              static_cast<double>(sent) / (1 << 20), static_cast<double>(reply.body.size()) / (1 << 20), median,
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
