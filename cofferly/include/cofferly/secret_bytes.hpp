#pragma once
// The one type for secrets: master keys, derived keys, passwords and the hex
// text of master keys. Its memory is wiped whenever it is given back (also
// the old block a growing vector leaves behind), so no copy outlives its use
// and nothing has to remember to wipe by hand.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "cofferly/export.hpp"

namespace cofferly {

namespace detail {
// OPENSSL_cleanse: a zeroing the compiler cannot drop.
COFFERLY_API void wipe(void* pointer, std::size_t size) noexcept;
}  // namespace detail

// Wipes each block before `Upstream` frees it. Upstream is stateless; tests
// put one there that looks at the block as it comes back.
template <typename T, typename Upstream = std::allocator<T>>
struct SecretAllocator {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = SecretAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
  };

  SecretAllocator() noexcept = default;
  template <typename U, typename OtherUpstream>
  SecretAllocator(const SecretAllocator<U, OtherUpstream>&) noexcept {}

  T* allocate(std::size_t count) { return Upstream().allocate(count); }
  void deallocate(T* pointer, std::size_t count) noexcept {
    detail::wipe(pointer, count * sizeof(T));
    Upstream().deallocate(pointer, count);
  }

  template <typename U, typename OtherUpstream>
  bool operator==(const SecretAllocator<U, OtherUpstream>&) const noexcept {
    return true;
  }
};

using SecretBytes = std::vector<std::uint8_t, SecretAllocator<std::uint8_t>>;

// A secret from text (a password, hex text), and the text it holds.
inline SecretBytes secret_of(std::string_view text) { return SecretBytes(text.begin(), text.end()); }
inline std::string_view text_of(const SecretBytes& secret) {
  return {reinterpret_cast<const char*>(secret.data()), secret.size()};
}

}  // namespace cofferly
