#pragma once
// The core benchmarks: each file registers its benchmarks with Google
// Benchmark and, once they have run, reports its figures for the summary.

#include <cstdint>
#include <filesystem>

namespace cofferly::bench {

// A package file written from an input file, loaded back and decrypted, each
// step in its own process so that each has its own peak memory.
struct PackageBenchSettings {
  std::filesystem::path scratch_dir;  // input and package files live here
  std::uint64_t input_size_in_bytes;
  int repetitions;                    // runs of each step
};
void register_package_benchmarks(const PackageBenchSettings& settings);
void report_package_benchmarks(std::uint64_t input_size_in_bytes);

// b64e and b64d over one buffer of random bytes.
void register_base64_benchmarks(std::uint64_t size_in_bytes);
void report_base64_benchmarks(std::uint64_t size_in_bytes);

// KeyManager::derive_key beside OpenSSL's PKCS5_PBKDF2_HMAC, same parameters.
void register_derive_key_benchmarks(int iterations);
void report_derive_key_benchmarks(int iterations);

}  // namespace cofferly::bench
