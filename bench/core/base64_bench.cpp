// b64e and b64d throughput, both counted in bytes of binary data.

#include <benchmark/benchmark.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/summary.hpp"
#include "core/benchmarks.hpp"
#include "core/figures.hpp"
#include "cofferly/utilities.hpp"

namespace cofferly::bench {

namespace {

using Clock = std::chrono::steady_clock;
using cofferly::utilities::b64d;
using cofferly::utilities::b64e;

// Made on first use, after the package benchmarks have forked their
// processes from a small parent.
struct Base64Data {
  explicit Base64Data(std::uint64_t size) : size_in_bytes(size) {}

  void prepare() {
    // A non-empty text means the buffer is already filled and checked, so both benchmarks share
    // one buffer, including the repeated calls the library makes while it settles on an iteration
    // count.
    if (!text.empty()) return;
    binary.resize(size_in_bytes);
    if (RAND_bytes(binary.data(), static_cast<int>(binary.size())) != 1) {
      throw std::runtime_error("RAND_bytes failed");
    }
    text = b64e(binary);
    // The round trip must give back the random bytes; a mismatch throws, and measure turns that
    // into a skipped benchmark instead of a timed one.
    const Bytes round_trip = b64d(text);
    if (!std::equal(round_trip.begin(), round_trip.end(), binary.begin(), binary.end())) {
      throw std::runtime_error("b64d(b64e(x)) differs from x");
    }
  }

  std::uint64_t size_in_bytes;
  Bytes binary;
  std::string text;
};

template <typename Call>
void measure(benchmark::State& state, Base64Data& data, const std::string& name, Call call) {
  try {
    data.prepare();
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  // The clock spans the whole state loop, so the rate is bytes times iterations over wall time:
  // 67,108,864 bytes times 10 iterations in 2 s gives about 335.5 MB/s, in decimal megabytes.
  const auto start = Clock::now();
  for (auto _ : state) call();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = static_cast<double>(data.size_in_bytes) * static_cast<double>(state.iterations()) / seconds / 1e6;
  state.counters["MB/s"] = rate;
  record_figure(name + ".mbps", rate);
}

}  // namespace

void register_base64_benchmarks(std::uint64_t size_in_bytes) {
  // One shared Base64Data keeps the buffers alive inside both registered lambdas after this
  // function returns.
  auto data = std::make_shared<Base64Data>(size_in_bytes);
  benchmark::RegisterBenchmark("b64e", [data](benchmark::State& state) {
    measure(state, *data, "b64e", [&] {
      std::string text = b64e(data->binary);
      // DoNotOptimize stops the compiler from dropping an encode whose result is otherwise unused.
      benchmark::DoNotOptimize(text.data());
    });
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("b64d", [data](benchmark::State& state) {
    measure(state, *data, "b64d", [&] {
      Bytes binary = b64d(data->text);
      benchmark::DoNotOptimize(binary.data());
    });
  })->Unit(benchmark::kMillisecond);
}

void report_base64_benchmarks(std::uint64_t size_in_bytes) {
  // The size is shown in whole MiB, so 64 << 20 bytes reads "64 MiB". A figure that is absent
  // because its benchmark was filtered out or skipped leaves its row out.
  const std::string size = fixed(static_cast<double>(size_in_bytes) / (1024.0 * 1024.0), 0) + " MiB";
  for (const char* name : {"b64e", "b64d"}) {
    if (const auto rate = figure(std::string(name) + ".mbps")) {
      report_row({.section = "core",
                  .what = std::string(name) + ", " + size + " of binary data",
                  .result = fixed(*rate, 0) + " MB/s",
                  .target = "",
                  .verdict = ""});
    }
  }
}

}  // namespace cofferly::bench
