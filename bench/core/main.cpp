// The core benchmarks, run by bench/run.sh. Google Benchmark's own flags
// work as usual (--benchmark_filter=b64 and so on). Settings from the
// environment:
//   COFFERLY_BENCH_TMPDIR           where the scratch directory goes (default: the temp directory)
//   COFFERLY_BENCH_CORE_MIB         size of the file encrypted into a package (default 256)
//   COFFERLY_BENCH_CORE_REPETITIONS runs of each package step (default 5; the median counts)
//   COFFERLY_BENCH_SUMMARY          file the summary rows are appended to

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/benchmarks.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kDerivationIterations = 200000;
constexpr std::uint64_t kBase64SizeInBytes = 64ull << 20;

long setting(const char* name, long fallback, long smallest) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < smallest) {
    std::fprintf(stderr, "cofferly-bench-core: %s=%s is not a whole number >= %ld; using %ld\n",
                 name, text, smallest, fallback);
    return fallback;
  }
  return value;
}

// A fresh directory for the input and package files, removed with its content.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* parent = std::getenv("COFFERLY_BENCH_TMPDIR");
    const fs::path base = parent != nullptr && *parent != '\0' ? fs::path(parent) : fs::temp_directory_path();
    std::string name = (base / "cofferly-bench-core-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot create a directory in " + base.string());
    }
    path_ = name;
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const std::uint64_t package_size = static_cast<std::uint64_t>(setting("COFFERLY_BENCH_CORE_MIB", 256, 1)) << 20;
  const int repetitions = static_cast<int>(setting("COFFERLY_BENCH_CORE_REPETITIONS", 5, 1));

  const ScratchDirectory scratch;
  using namespace cofferly::bench;
  // The package steps come first: they fork, and the parent is smallest now.
  register_package_benchmarks({.scratch_dir = scratch.path(),
                               .input_size_in_bytes = package_size,
                               .repetitions = repetitions});
  register_base64_benchmarks(kBase64SizeInBytes);
  register_derive_key_benchmarks(kDerivationIterations);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\ncore summary:\n");
  report_package_benchmarks(package_size);
  report_base64_benchmarks(kBase64SizeInBytes);
  report_derive_key_benchmarks(kDerivationIterations);
  return 0;
}
