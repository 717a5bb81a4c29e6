#pragma once
// Helpers shared by the core tests: bytes written as hex (for readable
// failures and for the fixtures, without going through the library's own hex
// code), scratch directories, whole-file reads and writes, and the fixtures.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cofferly/bytes.hpp"
#include "cofferly/errors.hpp"
#include "cofferly/json.hpp"
#include "scratch_files.hpp"

namespace coretest {

inline cofferly::Bytes bytes_of(std::string_view text) {
  return cofferly::Bytes(text.begin(), text.end());
}

inline std::string text_of(cofferly::ByteView bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline std::string hex_of(cofferly::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

inline cofferly::Bytes from_hex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::invalid_argument("test data: bad hex digit");
  };
  if (hex.size() % 2 != 0) throw std::invalid_argument("test data: odd hex length");
  cofferly::Bytes bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  }
  return bytes;
}

// Bytes that look random but are the same on every run.
inline cofferly::Bytes pattern_bytes(std::size_t count, unsigned seed = 1) {
  cofferly::Bytes bytes(count);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

using cofferly_testing::read_file;
using cofferly_testing::TempDir;
using cofferly_testing::write_file;

// Runs the test body with the working directory moved into a directory.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

inline std::filesystem::path fixture(std::string_view name) {
  return std::filesystem::path(COFFERLY_FIXTURES_DIR) / name;
}

inline std::string fixture_text(std::string_view name) { return read_file(fixture(name)); }

// Fixture data, read with nlohmann's own parser so that the reference data
// does not depend on cofferly's reader.
inline cofferly::Json fixture_json(std::string_view name) {
  return cofferly::Json::parse(fixture_text(name));
}

// What a call threw: the kind of the library's failure ("format",
// "authentication", "key material", "file"; "other" for anything else,
// "none" when it returned) and the message.
struct Failure {
  std::string kind;
  std::string message;
};

inline Failure failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const cofferly::FormatError& error) {
    return {"format", error.what()};
  } catch (const cofferly::AuthenticationError& error) {
    return {"authentication", error.what()};
  } catch (const cofferly::KeyMaterialError& error) {
    return {"key material", error.what()};
  } catch (const cofferly::FileError& error) {
    return {"file", error.what()};
  } catch (const std::exception& error) {
    return {"other", error.what()};
  }
  return {"none", ""};
}

}  // namespace coretest
