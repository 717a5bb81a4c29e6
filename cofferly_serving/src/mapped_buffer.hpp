#pragma once
// Room for a large upload's bytes, mapped straight from the system: pages
// are taken only shortly before bytes are written (on other threads, which
// take fresh pages several times faster than the writer would alone), and
// all of them go back to the system with the buffer, so a large request
// leaves no memory behind. Small buffers come from the allocator.

#include <cstdint>
#include <memory>
#include <span>

#include "page_prefault.hpp"

namespace cofferly_serving::main {

class MappedBuffer {
 public:
  MappedBuffer() = default;
  // Throws std::runtime_error when the address space cannot be had.
  explicit MappedBuffer(std::uint64_t capacity);
  MappedBuffer(MappedBuffer&& other) noexcept;
  MappedBuffer& operator=(MappedBuffer&& other) noexcept;
  ~MappedBuffer();

  // The next `size` bytes after those written so far, now counted as
  // written. Throws std::length_error past the capacity.
  std::uint8_t* extend(std::size_t size);

  std::span<std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  void prefault_next(std::uint64_t ahead);
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t capacity_ = 0;
  std::uint64_t prefaulted_ = 0;  // pages before this offset are taken or being taken
  std::unique_ptr<cofferly::detail::PagePrefault> prefault_;
};

}  // namespace cofferly_serving::main
