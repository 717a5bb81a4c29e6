// Secrets are wiped when their memory is given back, and the operations that
// hand out keys and passwords hand them out as SecretBytes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "cofferly/cli.hpp"
#include "cofferly/command.hpp"
#include "hex.hpp"
#include "cofferly/keymanager.hpp"
#include "cofferly/secret_bytes.hpp"

namespace {

using cofferly::SecretBytes;

// An allocator that keeps a copy of every block as it comes back, just
// before it frees it.
std::vector<std::vector<std::uint8_t>> returned_blocks;

template <typename T>
struct WatchingAllocator {
  static_assert(sizeof(T) == 1);
  using value_type = T;

  WatchingAllocator() = default;
  template <typename U>
  WatchingAllocator(const WatchingAllocator<U>&) {}

  T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* pointer, std::size_t count) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pointer);
    returned_blocks.emplace_back(bytes, bytes + count);
    std::allocator<T>().deallocate(pointer, count);
  }
  template <typename U>
  bool operator==(const WatchingAllocator<U>&) const {
    return true;
  }
};

// Fills a vector byte by byte, so that it grows through several blocks,
// and drops it; gives back the blocks as they were returned.
template <typename Vector>
std::vector<std::vector<std::uint8_t>> blocks_returned_by_a_filled_vector() {
  returned_blocks.clear();
  {
    Vector secret;
    for (int i = 0; i < 100; ++i) secret.push_back(0xa5);
  }
  return returned_blocks;
}

bool all_zero(const std::vector<std::uint8_t>& block) {
  return std::all_of(block.begin(), block.end(), [](std::uint8_t byte) { return byte == 0; });
}

TEST(SecretBytes, EveryBlockIsWipedBeforeItIsFreedAlsoTheOnesLeftBehindByGrowing) {
  // Without the wiping, the bytes are still there when the block is freed.
  const auto plain = blocks_returned_by_a_filled_vector<std::vector<std::uint8_t, WatchingAllocator<std::uint8_t>>>();
  ASSERT_GT(plain.size(), 2u);
  EXPECT_FALSE(all_zero(plain.back()));

  const auto secret = blocks_returned_by_a_filled_vector<
      std::vector<std::uint8_t, cofferly::SecretAllocator<std::uint8_t, WatchingAllocator<std::uint8_t>>>>();
  ASSERT_EQ(secret.size(), plain.size());
  for (const auto& block : secret) EXPECT_TRUE(all_zero(block)) << block.size() << "-byte block";
}

TEST(SecretBytes, HoldsText) {
  const SecretBytes secret = cofferly::secret_of("pässword");
  EXPECT_EQ(cofferly::text_of(secret), "pässword");
  EXPECT_TRUE(cofferly::text_of(SecretBytes()).empty());
}

// Keys, passwords and master-key text are carried as SecretBytes.
using cofferly::keymanager::KeyInfo;
using cofferly::keymanager::KeyManager;
static_assert(std::is_same_v<decltype(KeyManager::derive_key("", std::declval<KeyInfo>())), SecretBytes>);
static_assert(std::is_same_v<decltype(KeyManager::generate_keyinfo("").second), SecretBytes>);
static_assert(std::is_same_v<decltype(cofferly::hex::decode("")), SecretBytes>);
static_assert(std::is_same_v<decltype(cofferly::hex::encode_secret({})), SecretBytes>);
static_assert(std::is_same_v<decltype(cofferly::hex::read_key_file("")), SecretBytes>);
static_assert(std::is_same_v<decltype(cofferly::command::DecryptFileArgs::password), SecretBytes>);
static_assert(std::is_same_v<decltype(cofferly::command::DecryptFileArgs::master_key_content),
                             std::optional<SecretBytes>>);
static_assert(std::is_same_v<decltype(cofferly::cli::Args::password), std::optional<SecretBytes>>);
static_assert(std::is_same_v<decltype(cofferly::cli::Args::master_key), std::optional<SecretBytes>>);
static_assert(std::is_same_v<decltype(cofferly::cli::Args::master_key_content), std::optional<SecretBytes>>);

}  // namespace
