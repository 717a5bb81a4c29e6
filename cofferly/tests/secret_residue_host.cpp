// A host that runs the command line in-process and then searches its own
// heap (and every other private anonymous mapping: thread arenas and thread
// stacks; not the main stack, which holds argv) for secrets that should be
// gone. For the secret tests.
//
//   cofferly_secret_residue_host run PASSWORD KEY_HEX COFFERLY_ARGUMENT...
//       runs `cofferly COFFERLY_ARGUMENT...`, then searches
//   cofferly_secret_residue_host leak PASSWORD KEY_HEX
//       copies both into plain strings, frees them, then searches: shows
//       that the search finds what is left unwiped
//
// Prints "searched", then "password found" and "key found" for what it
// finds. Only the last
// 16 bytes of each are searched for: the allocator writes its own pointers
// over the start of a freed block.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "cofferly/cli.hpp"

namespace {

constexpr std::size_t kTailSize = 16;

struct Region {
  const char* begin;
  std::size_t size;
};

// Private, readable and writable mappings without a name, and the heap.
// Read without allocating anything, so that the search itself reuses no
// freed block that might hold what it looks for.
std::size_t searchable_regions(Region* regions, std::size_t capacity) {
  static char maps[1 << 20];
  const int fd = ::open("/proc/self/maps", O_RDONLY);
  std::size_t length = 0;
  for (ssize_t count; (count = ::read(fd, maps + length, sizeof maps - 1 - length)) > 0;) {
    length += static_cast<std::size_t>(count);
  }
  ::close(fd);
  maps[length] = '\0';

  std::size_t found = 0;
  for (char* line = maps; *line != '\0' && found < capacity;) {
    char* end_of_line = std::strchr(line, '\n');
    if (end_of_line != nullptr) *end_of_line = '\0';
    unsigned long begin = 0;
    unsigned long end = 0;
    char permissions[8] = {};
    int name_at = 0;
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &begin, &end, permissions, &name_at) >= 3) {
      const std::string_view name = line + name_at;
      if (std::strncmp(permissions, "rw", 2) == 0 && permissions[3] == 'p' &&
          (name.empty() || name == "[heap]")) {
        regions[found++] = {reinterpret_cast<const char*>(begin), end - begin};
      }
    }
    if (end_of_line == nullptr) break;
    line = end_of_line + 1;
  }
  return found;
}

bool found_in_memory(std::string_view secret) {
  static Region regions[4096];
  const std::string_view tail = secret.substr(secret.size() - kTailSize);
  const std::size_t count = searchable_regions(regions, std::size(regions));
  for (std::size_t i = 0; i < count; ++i) {
    if (::memmem(regions[i].begin, regions[i].size, tail.data(), tail.size()) != nullptr) return true;
  }
  return false;
}

// The key's bytes, kept on the main stack, which is not searched.
struct KeyOnStack {
  char bytes[64];
  std::size_t size = 0;
};

KeyOnStack decode_hex(std::string_view hex) {
  KeyOnStack key;
  for (std::size_t i = 0; i + 1 < hex.size() && key.size < sizeof key.bytes; i += 2) {
    unsigned value = 0;
    std::sscanf(hex.data() + i, "%2x", &value);
    key.bytes[key.size++] = static_cast<char>(value);
  }
  return key;
}

void leave_unwiped_copies(std::string_view password, const KeyOnStack& key) {
  const auto* copies = new std::vector<std::string>{std::string(password), std::string(key.bytes, key.size)};
  delete copies;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string_view mode = argv[1];
  const std::string_view password = argv[2];
  const KeyOnStack key = decode_hex(argv[3]);
  if (password.size() < kTailSize || key.size < kTailSize) return 2;

  if (mode == "run") {
    std::vector<const char*> arguments{"cofferly"};
    for (int i = 4; i < argc; ++i) arguments.push_back(argv[i]);
    const int status = cofferly::cli::main(static_cast<int>(arguments.size()), arguments.data());
    if (status != 0) return status;
  } else {
    leave_unwiped_copies(password, key);
  }
  std::cout << std::flush;
  const bool password_found = found_in_memory(password);
  const bool key_found = found_in_memory(std::string_view(key.bytes, key.size));
  std::cout << "searched\n" << (password_found ? "password found\n" : "")
            << (key_found ? "key found\n" : "");
  return 0;
}
