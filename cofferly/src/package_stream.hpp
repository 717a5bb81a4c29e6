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

namespace cofferly::package_stream {

// Reads the file at `input_path` and writes its package to `output_path`,
// replacing an earlier file only once the new one is complete. Fails, as the
// in-memory writer does, on an unreadable input, then on a key of the wrong
// length, then on an output that cannot be written.
void encrypt_file(const std::filesystem::path& input_path, const std::filesystem::path& output_path,
                  const keymanager::CipherKey& master_key);

struct Decryption {
  enum class Status {
    decrypted,              // the plaintext is at the output path
    authentication_failed,  // nothing was written; `failure` says why
    not_streamable,         // nothing was written; use the in-memory path
  };
  Status status = Status::not_streamable;
  std::uint64_t plaintext_size = 0;
  std::string failure;
};

// Decrypts a package file laid out as the writer lays it out (members with
// plain string or integer values, "ciphertext" last and unbroken base64) into
// `output_path`, which is replaced only once the tag has verified. Anything
// else (another layout, base64 with line breaks, a key or nonce the cipher
// refuses, a file that cannot be read or an output that cannot be created)
// gives not_streamable and leaves every file as it was, so that the
// in-memory path can give its exact answer.
Decryption decrypt_file(const std::filesystem::path& input_path,
                        const std::filesystem::path& output_path, const keymanager::CipherKey& master_key);

// The same, into memory: the plaintext once its tag has verified; nothing
// for a file that is not laid out so, whose tag does not verify, or that is
// under 32 MiB (held whole, it takes less than the pieces in flight), so
// that the in-memory path gives its exact answer. Holds the plaintext and a
// few pieces of the file, never the whole package text.
std::optional<Bytes> decrypt_to_memory(const std::filesystem::path& input_path,
                                       const keymanager::CipherKey& master_key);

}  // namespace cofferly::package_stream
