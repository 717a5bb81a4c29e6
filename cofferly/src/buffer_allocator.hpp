#pragma once
// Byte buffers for the hot paths, which may hold whole files.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace cofferly {

namespace detail {
void* allocate_buffer(std::size_t size);
void release_buffer(void* pointer, std::size_t size) noexcept;
}  // namespace detail

// Default-initialises (that is: leaves uninitialised) trivially constructed
// elements, and asks for transparent huge pages for large blocks.
template <typename T>
struct BufferAllocator {
  using value_type = T;

  BufferAllocator() noexcept = default;
  template <typename U>
  BufferAllocator(const BufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(detail::allocate_buffer(count * sizeof(T)));
  }
  void deallocate(T* pointer, std::size_t count) noexcept {
    detail::release_buffer(pointer, count * sizeof(T));
  }

  template <typename U>
  void construct(U* pointer) noexcept {
    ::new (static_cast<void*>(pointer)) U;
  }
  template <typename U, typename... Args>
  void construct(U* pointer, Args&&... args) {
    ::new (static_cast<void*>(pointer)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const BufferAllocator<U>&) const noexcept { return true; }
};

// The buffers of the package, base64 and sealing code: a whole-file buffer
// is written once, not zeroed first, and large ones sit on huge pages,
// which halves the cost of first touching them. Internal: the public
// `Bytes` initialises its elements as std::vector does.
using Buffer = std::vector<std::uint8_t, BufferAllocator<std::uint8_t>>;

}  // namespace cofferly
