#include "http/upload.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "common/summary.hpp"
#include "http/multipart_body.hpp"
#include "http/service_client.hpp"

namespace cofferly::bench {

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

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

// Sends the request object itself (httplib would copy a const one, and with
// it the whole body) and collects the reply into a buffer sized up front.
Reply send(const UploadSettings& settings, MultipartBody body) {
  auto client = make_service_client(settings.port, settings.timeout_seconds);
  httplib::Request request;
  request.method = "POST";
  request.path = settings.path;
  request.headers = {{"Content-Type", body.content_type}};
  request.body = std::move(body.content);

  Reply reply;
  request.response_handler = [&](const httplib::Response& response) {
    if (response.has_header("Content-Length")) {
      reply.body.reserve(std::stoull(response.get_header_value("Content-Length")));
    }
    return true;
  };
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

bool run(const UploadSettings& settings) {
  const std::string file = read_file(settings.file);
  const std::uint64_t counted = settings.counted_bytes > 0 ? settings.counted_bytes : file.size();
  Reply reply = send(settings, build_multipart_body(settings.fields, "file", "model.bin", file));

  std::string failure;
  if (!reply.error.empty()) {
    failure = reply.error;
  } else if (reply.status != 200) {
    failure = "status " + std::to_string(reply.status) + ": " + reply.body.substr(0, 200);
  } else if (!settings.expect.empty() && reply.body != read_file(settings.expect)) {
    failure = "the reply differs from " + settings.expect;
  }
  if (failure.empty() && !settings.output.empty()) write_file(settings.output, reply.body);

  const double rate = static_cast<double>(counted) / reply.seconds / 1e6;
  std::printf("%s: sent %.1f MiB, received %.1f MiB in %.3f s: %.0f MB/s%s%s\n", settings.label.c_str(),
              static_cast<double>(file.size()) / (1 << 20), static_cast<double>(reply.body.size()) / (1 << 20),
              reply.seconds, rate, failure.empty() ? "" : "; FAILED: ", failure.c_str());
  std::fflush(stdout);
  append_summary_row({.section = "service",
                      .what = settings.label,
                      .result = failure.empty() ? fixed(rate, 0) + " MB/s (" + fixed(reply.seconds, 3) + " s)"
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
