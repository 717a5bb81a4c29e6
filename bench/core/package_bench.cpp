// Whole-file encryption to a package file, and the way back: loading the
// package file and decrypting it in memory. Throughput counts plaintext
// bytes; peak memory is the measuring process's VmHWM over the input size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/summary.hpp"
#include "core/benchmarks.hpp"
#include "core/child_process.hpp"
#include "core/figures.hpp"
#include "cofferly/encryption.hpp"

namespace cofferly::bench {

namespace {

namespace fs = std::filesystem;
using cofferly::encryption::FileEncryptor;
using Clock = std::chrono::steady_clock;

// Rates use decimal megabytes while sizes and peaks use mebibytes, so 256 MiB is about 268.4 MB.
constexpr double kMegabyte = 1e6;
constexpr double kMebibyte = 1024.0 * 1024.0;
// This target applies to encrypting and to the whole load-plus-decrypt way; the other rates are
// reported without one.
constexpr double kTargetMegabytesPerSecond = 1000;
// Peak-memory limits are multiples of the input size; a ratio between 2.5 and 3 passes but is
// flagged as not yet meeting the later limit.
constexpr double kPeakTargetRatio = 3.0;
constexpr double kLaterPeakTargetRatio = 2.5;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Bytes random_bytes(std::size_t size) {
  Bytes bytes(size);
  // RAND_bytes takes an int count; the callers here ask for at most 4 MiB at a time.
  if (RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  return bytes;
}

// The files shared by the three benchmarks, made on first use.
class PackageFiles {
 public:
  // The key is drawn once, so all three benchmarks use the same 32 bytes; no file is touched until
  // first use.
  explicit PackageFiles(const PackageBenchSettings& settings)
      : input_(settings.scratch_dir / "input.bin"),
        package_(settings.scratch_dir / "input.bin.enc"),
        size_(settings.input_size_in_bytes),
        key_(random_bytes(32)) {}

  const fs::path& input() {
    if (!fs::exists(input_)) write_random_input();
    return input_;
  }
  const fs::path& package_path() const { return package_; }
  const fs::path& package() {
    // The load benchmarks need a package even when the encrypt benchmark is filtered out, so one
    // is made here, in a child process so that the parent stays small.
    if (!fs::exists(package_)) write_package();
    return package_;
  }
  const Bytes& key() const { return key_; }
  std::uint64_t size() const { return size_; }

 private:
  // Written in chunks: the benchmark process itself stays small, so the
  // processes it forks start from a small footprint.
  void write_random_input() {
    constexpr std::size_t kChunk = 4 << 20;
    std::ofstream out(input_, std::ios::binary | std::ios::trunc);
    for (std::uint64_t left = size_; left > 0;) {
      // Each piece is the smaller of what remains and 4 MiB, so 10 MiB is written as 4, 4 and 2
      // MiB.
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
      const Bytes chunk = random_bytes(piece);
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(piece));
      left -= piece;
    }
    // A failed open or any failed write leaves the stream failed, and this single check catches
    // it.
    if (!out.flush()) throw std::runtime_error("cannot write " + input_.string());
  }

  void write_package() {
    const fs::path& source = input();
    const ChildOutcome outcome = run_in_child([&](ChildOutcome&) {
      FileEncryptor::encrypt_file_to_package(source, package_.string(), key_);
    });
    // The child's message arrives as a zero-terminated array and is rethrown here, so the calling
    // benchmark is skipped with it.
    if (!outcome.succeeded) throw std::runtime_error(outcome.error.data());
  }

  fs::path input_;
  fs::path package_;
  std::uint64_t size_;
  Bytes key_;
};

// Compares the plaintext with the input file without reading it into the heap.
void expect_same_as_file(const Bytes& plaintext, const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  // A size mismatch fails without mapping, and an empty file with empty plaintext counts as equal
  // without mapping, since mmap rejects a zero length.
  const auto size = static_cast<std::size_t>(fs::file_size(path));
  bool same = plaintext.size() == size;
  if (same && size > 0) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping is read through the page cache instead of being copied into a second heap buffer
    // the size of the input; a failed mapping counts as different.
    same = mapped != MAP_FAILED && std::memcmp(mapped, plaintext.data(), size) == 0;
    if (mapped != MAP_FAILED) ::munmap(mapped, size);
  }
  ::close(fd);
  if (!same) throw std::runtime_error("the decrypted bytes differ from the input file");
}

// The runs of one benchmark: each run's durations and the highest peak.
struct Runs {
  std::vector<double> first_seconds;
  std::vector<double> second_seconds;
  std::uint64_t peak_rss_bytes = 0;

  void add(const ChildOutcome& outcome) {
    first_seconds.push_back(outcome.seconds[0]);
    second_seconds.push_back(outcome.seconds[1]);
    // The peak is the highest over all runs, not a median.
    peak_rss_bytes = std::max(peak_rss_bytes, outcome.peak_rss_bytes);
  }
  std::vector<double> both_seconds() const {
    std::vector<double> sums;
    // Pairs the durations run by run; add keeps both vectors at one entry per run.
    for (std::size_t i = 0; i < first_seconds.size(); ++i) sums.push_back(first_seconds[i] + second_seconds[i]);
    return sums;
  }
};

// The median run's rate sets the counter and the verdict, so one moment of
// a busy machine (or of its disk) moves neither; the slowest and fastest
// runs are kept for the summary.
void set_rate(benchmark::State& state, const std::string& counter, const std::string& name,
              std::uint64_t size, std::vector<double> seconds) {
  // No runs means no counter and no figures, so the summary leaves those rows out.
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  const auto rate = [&](double run_seconds) { return static_cast<double>(size) / run_seconds / kMegabyte; };
  // After sorting, index size/2 is the middle run for an odd count and the upper middle for an
  // even one: durations 1.1, 1.2, 1.4, 1.9 and 2.0 s for 256 MiB give 268435456 / 1.4 / 1e6 ≈
  // 191.7 MB/s. The longest duration, back(), is the slowest rate.
  state.counters[counter] = rate(seconds[seconds.size() / 2]);
  record_figure(name + ".mbps", rate(seconds[seconds.size() / 2]));
  record_figure(name + ".mbps_slowest", rate(seconds.back()));
  record_figure(name + ".mbps_fastest", rate(seconds.front()));
  record_figure(name + ".runs", static_cast<double>(seconds.size()));
}

void set_peak_counters(benchmark::State& state, const std::string& name, const Runs& runs,
                       std::uint64_t size) {
  // A 640 MiB peak for a 256 MiB input gives a ratio of 2.5.
  const double ratio = static_cast<double>(runs.peak_rss_bytes) / static_cast<double>(size);
  state.counters["peak_MiB"] = static_cast<double>(runs.peak_rss_bytes) / kMebibyte;
  state.counters["peak_x_input"] = ratio;
  record_figure(name + ".peak_ratio", ratio);
  record_figure(name + ".peak_mib", static_cast<double>(runs.peak_rss_bytes) / kMebibyte);
}

// Runs `step` once per iteration in a fresh process; the iteration's time is
// the sum of the step's durations.
template <typename Report>
void run_steps(benchmark::State& state, const ChildStep& step, Report report) {
  Runs runs;
  for (auto _ : state) {
    // Each iteration forks anew, so every run starts from the parent's small footprint and reports
    // its own peak.
    const ChildOutcome outcome = run_in_child(step);
    if (!outcome.succeeded) {
      // The first failed run skips the benchmark and report is never called, so the benchmark
      // records no figures.
      state.SkipWithError(outcome.error.data());
      return;
    }
    // Under UseManualTime only this sum counts, so unmeasured work such as removing the old
    // package or comparing the plaintext stays out of the time.
    state.SetIterationTime(outcome.seconds[0] + outcome.seconds[1]);
    runs.add(outcome);
  }
  report(runs);
}

template <typename Body>
void guarded(benchmark::State& state, Body body) {
  try {
    // An exception raised while making the shared files skips the benchmark instead of ending the
    // program.
    body();
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
  }
}

void encrypt_to_package_file(benchmark::State& state, PackageFiles& files) {
  guarded(state, [&] {
    const fs::path& input = files.input();
    const std::string output = files.package_path().string();
    run_steps(
        state,
        [&](ChildOutcome& outcome) {
          // A new file each time, as when a model is first encrypted: replacing
          // the previous run's package makes ext4 flush it to disk in the call.
          fs::remove(output);
          const auto start = Clock::now();
          const Json package = FileEncryptor::encrypt_file_to_package(input, output, files.key());
          outcome.seconds[0] = seconds_since(start);
        },
        [&](const Runs& runs) {
          set_rate(state, "MB/s", "encrypt", files.size(), runs.first_seconds);
          set_peak_counters(state, "encrypt", runs, files.size());
        });
  });
}

void load_package_file(benchmark::State& state, PackageFiles& files) {
  guarded(state, [&] {
    const fs::path& package_path = files.package();
    run_steps(
        state,
        [&](ChildOutcome& outcome) {
          const auto start = Clock::now();
          const Json package = FileEncryptor::load_package_from_file(package_path);
          outcome.seconds[0] = seconds_since(start);
        },
        [&](const Runs& runs) {
          set_rate(state, "MB/s", "load", files.size(), runs.first_seconds);
          set_peak_counters(state, "load", runs, files.size());
        });
  });
}

// The whole way back: load (first duration) then decrypt (second duration).
void load_and_decrypt_package(benchmark::State& state, PackageFiles& files) {
  guarded(state, [&] {
    const fs::path& package_path = files.package();
    const fs::path& input = files.input();
    run_steps(
        state,
        [&](ChildOutcome& outcome) {
          auto start = Clock::now();
          const Json package = FileEncryptor::load_package_from_file(package_path);
          outcome.seconds[0] = seconds_since(start);
          // The clock restarts, so the second duration covers decrypting alone.
          start = Clock::now();
          const Bytes plaintext = FileEncryptor::decrypt_package_to_memory(package, files.key());
          outcome.seconds[1] = seconds_since(start);
          outcome.peak_rss_bytes = peak_rss_bytes();  // before the check maps the input
          // The comparison comes after both timings and after the peak is taken, so it adds to
          // neither.
          expect_same_as_file(plaintext, input);
        },
        [&](const Runs& runs) {
          // One set of runs gives two rates: decrypting alone from the second durations, and the
          // whole way from the per-run sums, so a 0.4 s load and a 0.6 s decrypt count as 1.0 s.
          set_rate(state, "decrypt_MB/s", "decrypt", files.size(), runs.second_seconds);
          set_rate(state, "MB/s", "decrypt_way", files.size(), runs.both_seconds());
          set_peak_counters(state, "decrypt", runs, files.size());
        });
  });
}

std::string size_label(std::uint64_t size) {
  return fixed(static_cast<double>(size) / kMebibyte, 0) + " MiB";
}

void report_rate(const std::string& what, const std::string& name, bool has_target) {
  const auto rate = figure(name + ".mbps");
  if (!rate) return;
  // A missing run count defaults to 1, which drops the range in parentheses.
  const auto runs = figure(name + ".runs").value_or(1);
  std::string result = fixed(*rate, 0) + " MB/s";
  if (runs > 1) {
    // With several runs the result reads, for example, "192 MB/s (median of 5; 140 to 240)".
    result += " (median of " + fixed(runs, 0) + "; " + fixed(figure(name + ".mbps_slowest").value_or(0), 0) +
              " to " + fixed(figure(name + ".mbps_fastest").value_or(0), 0) + ")";
  }
  // Only rows with a target get a target and a verdict; the median rate must be at least 1000
  // MB/s.
  report_row({.section = "core",
              .what = what,
              .result = result,
              .target = has_target ? ">= " + fixed(kTargetMegabytesPerSecond, 0) + " MB/s" : "",
              .verdict = has_target ? verdict(*rate >= kTargetMegabytesPerSecond) : ""});
}

void report_peak(const std::string& what, const std::string& name) {
  const auto ratio = figure(name + ".peak_ratio");
  const auto mebibytes = figure(name + ".peak_mib");
  if (!ratio || !mebibytes) return;
  std::string outcome = verdict(*ratio <= kPeakTargetRatio);
  // A ratio of 2.8 reads "ok, not yet 2.5x", 2.4 reads plain "ok" and 3.1 reads "MISS".
  if (*ratio <= kPeakTargetRatio && *ratio > kLaterPeakTargetRatio) outcome += ", not yet 2.5x";
  report_row({.section = "core",
              .what = what,
              .result = fixed(*ratio, 2) + "x input (" + fixed(*mebibytes, 0) + " MiB)",
              .target = "<= 3x, later 2.5x",
              .verdict = outcome});
}

}  // namespace

void register_package_benchmarks(const PackageBenchSettings& settings) {
  auto files = std::make_shared<PackageFiles>(settings);
  std::string suffix = "/";
  suffix += size_label(settings.input_size_in_bytes);
  // add captures settings and suffix by reference, which holds because it runs only inside this
  // function; the registered lambda copies files and the function.
  const auto add = [&](const std::string& name, auto function) {
    // The iteration count is fixed at the repetitions setting instead of being chosen by the
    // library, because each iteration forks and handles the whole file.
    benchmark::RegisterBenchmark((name + suffix).c_str(),
                                 [files, function](benchmark::State& state) {
                                   function(state, *files);
                                 })
        ->Iterations(settings.repetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  // Registered first, encryption leaves a package that the load benchmarks then reuse.
  add("encrypt_file_to_package", encrypt_to_package_file);
  add("load_package_from_file", load_package_file);
  add("load+decrypt_package_to_memory", load_and_decrypt_package);
}

void report_package_benchmarks(std::uint64_t input_size_in_bytes) {
  const std::string size = size_label(input_size_in_bytes);
  // Rows come out in a fixed order, each peak indented under its rate; rows whose figures are
  // missing are left out.
  report_rate("encrypt_file_to_package, " + size + " file -> package file", "encrypt", true);
  report_peak("  peak memory, encrypting process", "encrypt");
  report_rate("load_package_from_file, " + size + " of plaintext", "load", false);
  report_peak("  peak memory, loading process", "load");
  report_rate("decrypt_package_to_memory, " + size, "decrypt", false);
  report_rate("load + decrypt, " + size + " package file -> memory", "decrypt_way", true);
  report_peak("  peak memory, loading and decrypting process", "decrypt");
}

}  // namespace cofferly::bench
