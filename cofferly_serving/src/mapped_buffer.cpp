#include "mapped_buffer.hpp"

#include <sys/mman.h>

#include <stdexcept>
#include <utility>

namespace cofferly_serving::main {

MappedBuffer::MappedBuffer(std::uint64_t capacity) : capacity_(capacity) {
  if (capacity == 0) return;
  void* data = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (data == MAP_FAILED) throw std::runtime_error("the service cannot reserve memory for this upload");
  // Large pages make the first touch of each byte cheaper.
  ::madvise(data, capacity, MADV_HUGEPAGE);
  data_ = static_cast<std::uint8_t*>(data);
}

MappedBuffer::MappedBuffer(MappedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MappedBuffer& MappedBuffer::operator=(MappedBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

MappedBuffer::~MappedBuffer() { release(); }

std::uint8_t* MappedBuffer::extend(std::size_t size) {
  if (size > capacity_ - size_) throw std::length_error("the upload is larger than its request body");
  std::uint8_t* at = data_ + size_;
  size_ += size;
  return at;
}

void MappedBuffer::release() noexcept {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
}

}  // namespace cofferly_serving::main
