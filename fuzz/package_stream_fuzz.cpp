// Differential fuzzing of the package stream: each input is a package text
// after one control byte, which chooses the size of the pieces the stream
// reads (small ones cut every kind of token) and whether the text comes
// through a named pipe. The stream and the in-memory path must give the same
// plaintext or the same failure.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "package_differential.hpp"

namespace {

using cofferly_testing::Comparison;

// The key of the seed corpus: bytes 0 to 31.
cofferly::Bytes fuzz_key() {
  cofferly::Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

constexpr std::size_t kPieceSizes[] = {1, 2, 3, 5, 8, 13, 64, cofferly::package_stream::kDecryptionPiece};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const cofferly_testing::TempDir directory;
  static const cofferly::Bytes key = fuzz_key();
  const std::uint8_t control = data[0];
  const std::size_t piece_size = kPieceSizes[control % std::size(kPieceSizes)];
  const bool through_pipe = (control >> 3) % 8 == 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  Comparison comparison =
      cofferly_testing::compare_decryptions(directory.path(), text, key, piece_size, through_pipe);
  if (!(comparison.streamed == comparison.in_memory)) {
    std::fprintf(stderr, "pieces of %zu%s\nstreamed:  %s\nin memory: %s\n", piece_size,
                 through_pipe ? ", through a pipe" : "", describe(comparison.streamed).c_str(),
                 describe(comparison.in_memory).c_str());
    std::abort();
  }
  return 0;
}
