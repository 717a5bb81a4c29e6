#pragma once
// The differential check of the package stream: the same package text
// decrypted by the stream (package_stream::decrypt_file, in pieces of a
// given size, from a regular file or a named pipe) and by the in-memory path
// (load_package_from_file, then decrypt_package_to_memory) must give the
// same plaintext or the same failure, of the same kind. Shared by the tests
// and the fuzz target; needs the library's internal headers.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "cofferly/encryption.hpp"
#include "package_stream.hpp"
#include "scratch_files.hpp"

namespace cofferly_testing {

struct Outcome {
  // A failure of the load (or of reading, or of the output) reaches the
  // caller; a failure of the decryption is the "Error decrypting file" line.
  enum class Kind { plaintext, load_failure, decryption_failure };
  Kind kind = Kind::load_failure;
  std::string text;  // the plaintext or the failure's message
  bool operator==(const Outcome&) const = default;
};

inline std::string describe(const Outcome& outcome) {
  static const char* const kinds[] = {"plaintext", "load failure", "decryption failure"};
  std::string text = outcome.text.size() > 300 ? outcome.text.substr(0, 300) + "..." : outcome.text;
  return std::string(kinds[static_cast<int>(outcome.kind)]) + ": " + text;
}

// For GoogleTest's messages.
inline void PrintTo(const Outcome& outcome, std::ostream* out) { *out << describe(outcome); }

// Writes `text` into the named pipe at `path` from a thread of its own, for
// as long as someone reads it.
class PipeFeeder {
 public:
  PipeFeeder(const std::filesystem::path& path, std::string text) : text_(std::move(text)) {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the process
    ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("test: mkfifo failed");
    thread_ = std::thread([this, path] {
      int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      std::string_view rest = text_;
      while (fd >= 0 && !rest.empty()) {
        ssize_t count = ::write(fd, rest.data(), rest.size());
        if (count <= 0) break;  // the reader went away (SIGPIPE is ignored)
        rest.remove_prefix(static_cast<std::size_t>(count));
      }
      if (fd >= 0) ::close(fd);
    });
  }
  PipeFeeder(const PipeFeeder&) = delete;
  PipeFeeder& operator=(const PipeFeeder&) = delete;
  ~PipeFeeder() { thread_.join(); }

 private:
  std::string text_;
  std::thread thread_;
};

inline Outcome decrypt_in_memory(const std::filesystem::path& input, cofferly::ByteView key) {
  using cofferly::encryption::FileEncryptor;
  cofferly::Json package;
  try {
    package = FileEncryptor::load_package_from_file(input);
  } catch (const std::exception& failure) {
    return {Outcome::Kind::load_failure, failure.what()};
  }
  try {
    cofferly::Bytes plaintext = FileEncryptor::decrypt_package_to_memory(package, key);
    return {Outcome::Kind::plaintext, std::string(plaintext.begin(), plaintext.end())};
  } catch (const std::exception& failure) {
    return {Outcome::Kind::decryption_failure, failure.what()};
  }
}

// Also checks what the stream leaves behind: the plaintext and its size on
// success, nothing at all (not even a temporary file) on failure.
inline Outcome decrypt_streamed(const std::filesystem::path& input, const std::filesystem::path& output,
                                cofferly::ByteView key, std::size_t piece_size) {
  Outcome outcome{Outcome::Kind::load_failure, ""};
  auto before = entries_of(output.parent_path());
  try {
    cofferly::package_stream::Decryption decryption =
        cofferly::package_stream::decrypt_file(
            input, output, cofferly::keymanager::CipherKey(cofferly::SecretBytes(key.begin(), key.end())), piece_size);
    if (decryption.failure) {
      outcome = {Outcome::Kind::decryption_failure, *decryption.failure};
    } else {
      outcome = {Outcome::Kind::plaintext, read_file(output)};
      if (decryption.plaintext_size != outcome.text.size()) outcome.text += " [reported size differs]";
      std::filesystem::remove(output);
    }
  } catch (const std::exception& failure) {
    outcome.text = failure.what();
  }
  if (entries_of(output.parent_path()) != before) outcome.text += " [files left behind]";
  return outcome;
}

// Both ways over `text` in `directory`: as a regular file, or through a
// named pipe (a fresh one for each reader) when `through_pipe`.
struct Comparison {
  Outcome in_memory;
  Outcome streamed;
};

inline Comparison compare_decryptions(const std::filesystem::path& directory, const std::string& text,
                                      cofferly::ByteView key, std::size_t piece_size, bool through_pipe) {
  const auto input = directory / "package.enc";
  const auto output = directory / "out" / "plain";
  std::filesystem::create_directories(output.parent_path());
  std::filesystem::remove(input);  // a pipe from an earlier comparison would block the write
  if (!through_pipe) {
    write_file(input, text);
    return {decrypt_in_memory(input, key), decrypt_streamed(input, output, key, piece_size)};
  }
  Comparison comparison;
  {
    PipeFeeder feeder(input, text);
    comparison.in_memory = decrypt_in_memory(input, key);
  }
  {
    PipeFeeder feeder(input, text);
    comparison.streamed = decrypt_streamed(input, output, key, piece_size);
  }
  return comparison;
}

}  // namespace cofferly_testing
