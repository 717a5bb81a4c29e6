// KeyManager::derive_key beside OpenSSL's PKCS5_PBKDF2_HMAC with the same
// password, salt, iteration count and key length.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/summary.hpp"
#include "core/benchmarks.hpp"
#include "core/figures.hpp"
#include "cofferly/keymanager.hpp"
#include "cofferly/utilities.hpp"

namespace cofferly::bench {

namespace {

using Clock = std::chrono::steady_clock;
using cofferly::keymanager::KeyInfo;
using cofferly::keymanager::KeyManager;

constexpr std::string_view kPassword = "correct horse battery staple";
constexpr int kKeySizeInBytes = 32;

struct Derivation {
  // One random salt is made per object, in the constructor, so both benchmarks derive from
  // identical inputs; a RAND_bytes failure throws out of register_derive_key_benchmarks.
  explicit Derivation(int count) : iterations(count) {
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
      throw std::runtime_error("RAND_bytes failed");
    }
  }

  SecretBytes with_openssl() const {
    SecretBytes key(kKeySizeInBytes);
    // PBKDF2 with HMAC-SHA-256 over the same password, salt, count and 32-byte length is the
    // reference that derive_key must match.
    if (PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          kKeySizeInBytes, key.data()) != 1) {
      throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
    }
    return key;
  }

  // The record is built outside the timed loop: only the derivation counts.
  void prepare() {
    // Builds the KeyInfo once, from the base64 salt, the iteration count and the key size; later
    // calls keep the first record.
    if (!keyinfo) keyinfo.emplace(Json(utilities::b64e(salt)), Json(iterations), Json(kKeySizeInBytes));
  }

  // Dereferences keyinfo, so prepare must have run first; measure ensures that before either
  // benchmark's loop.
  SecretBytes with_cofferly() const { return KeyManager::derive_key(kPassword, *keyinfo); }

  int iterations;
  std::array<std::uint8_t, keymanager::kSaltSizeInBytes> salt{};
  std::optional<KeyInfo> keyinfo;
};

template <typename Derive>
void measure(benchmark::State& state, Derivation& derivation, const std::string& name,
             Derive derive) {
  try {
    derivation.prepare();
    // Both derivations run once, untimed; if the keys differ the benchmark is skipped, so a
    // derive_key that gives a different key never produces a figure.
    if (derivation.with_cofferly() != derivation.with_openssl()) {
      state.SkipWithError("derive_key and PKCS5_PBKDF2_HMAC give different keys");
      return;
    }
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
    return;
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    auto key = derive();
    benchmark::DoNotOptimize(key.data());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The figure is the mean in milliseconds per derivation: 5 iterations in 1.2 s record 1.2e3 / 5
  // = 240 ms.
  record_figure(name + ".ms", seconds * 1e3 / static_cast<double>(state.iterations()));
}

}  // namespace

void register_derive_key_benchmarks(int iterations) {
  auto derivation = std::make_shared<Derivation>(iterations);
  // The suffix puts the iteration count into both benchmark names, as in
  // PKCS5_PBKDF2_HMAC/iterations:200000.
  const std::string suffix = "/iterations:" + std::to_string(iterations);
  benchmark::RegisterBenchmark(("KeyManager::derive_key" + suffix).c_str(),
                               [derivation](benchmark::State& state) {
                                 measure(state, *derivation, "derive_key",
                                         [&] { return derivation->with_cofferly(); });
                               })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(1.0);
  benchmark::RegisterBenchmark(("PKCS5_PBKDF2_HMAC" + suffix).c_str(),
                               [derivation](benchmark::State& state) {
                                 measure(state, *derivation, "openssl_pbkdf2",
                                         [&] { return derivation->with_openssl(); });
                               })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(1.0);
}

void report_derive_key_benchmarks(int iterations) {
  const auto ours = figure("derive_key.ms");
  const auto openssl = figure("openssl_pbkdf2.ms");
  // Without the derive_key figure there is no row; a missing OpenSSL figure only drops the
  // comparison.
  if (!ours) return;
  std::string result = fixed(*ours, 1) + " ms";
  if (openssl) {
    // The ratio is ours over OpenSSL's, so a value above 1 means derive_key is slower: 240 ms
    // against 200 ms shows ratio 1.20.
    result += " (PKCS5_PBKDF2_HMAC " + fixed(*openssl, 1) + " ms, ratio " +
              fixed(*ours / *openssl, 2) + ")";
  }
  report_row({.section = "core",
              .what = "derive_key, " + std::to_string(iterations) + " iterations",
              .result = result,
              .target = "",
              .verdict = ""});
}

}  // namespace cofferly::bench
