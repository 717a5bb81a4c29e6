#pragma once
// Package files of any size, through fixed buffers: a file is encrypted into
// a package file, and a package file decrypted into a file, without holding
// the file, its ciphertext or its base64 text whole. The files are the same,
// byte for byte, as the in-memory path reads and writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cofferly/keymanager.hpp"
#include "cipher_key.hpp"

namespace cofferly::package_stream {

// Reads the file at `input_path` and writes its package to `output_path`,
// replacing an earlier file only once the new one is complete. Fails, as the
// in-memory writer does, on an unreadable input, then on a key of the wrong
// length, then on an output that cannot be written.
void encrypt_file(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                  const keymanager::CipherKey& master_key);

// Package text is decrypted in pieces of this size; tests and the fuzzer
// make them small, so that tokens fall across pieces.
inline constexpr std::size_t kDecryptionPiece = std::size_t{4} << 20;

struct Decryption {
  std::uint64_t plaintext_size = 0;
  std::optional<std::string> failure;  // why the package does not decrypt
};

// Decrypts the package file at `input_path` into `output_path` exactly as
// loading it (FileEncryptor::load_package_from_file) and decrypting it in
// memory (decrypt_package_to_memory) would, in any JSON layout, with memory
// that does not grow with the file. Failures keep that order: a file that
// cannot be read or is not one JSON value throws as the load would, as soon
// as the bytes that show it are read; a package that does not decrypt gives
// `failure` and writes nothing; an output that cannot be written throws
// only after the plaintext verified. The output is replaced only then.
// Input that is not a regular file (a pipe) is read once: the text goes to
// an unnamed temporary file as well, for a second reading when a member the
// decryption needs came late.
Decryption decrypt_file(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                        const keymanager::CipherKey& master_key, std::size_t piece_size = kDecryptionPiece);

// The same, into memory: the plaintext once its tag has verified; nothing
// for a file that is not laid out so, whose tag does not verify, or that is
// under 32 MiB (held whole, it takes less than the pieces in flight), so
// that the in-memory path gives its exact answer. Holds the plaintext and a
// few pieces of the file, never the whole package text.
std::optional<Bytes> decrypt_to_memory(const std::filesystem::path& input_path,
                                       const keymanager::CipherKey& master_key);

// The same reading into memory, for packages of 32 MiB and more: the
// plaintext once its tag verified, with the failures and their order of
// loading the package and decrypting it in memory, thrown as those throw
// them. Nothing for a smaller package or one that is not a regular file,
// which the caller reads whole. Holds the plaintext and a few pieces of the
// text, never the whole package text.
std::optional<Bytes> decrypt_to_memory(const std::filesystem::path& input_path,
                                       const keymanager::CipherKey& master_key);

}  // namespace cofferly::package_stream
