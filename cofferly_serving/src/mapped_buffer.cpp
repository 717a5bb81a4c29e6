#include "mapped_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

namespace cofferly_serving::main {
namespace {

// Pages are taken from the system ahead of the writer, on other threads:
// at least this much ahead, and at most the bytes written so far or the
// largest figure, so that a body of unknown length holds at most that much
// it does not use.
constexpr std::uint64_t kLeastAhead = std::uint64_t{8} << 20;
constexpr std::uint64_t kMostAhead = std::uint64_t{64} << 20;
// Smaller buffers come from the allocator, which gives the next request the
// pages of the one before: fresh pages cost about 2.5 ms a MiB here.
constexpr std::uint64_t kLeastMapped = std::uint64_t{16} << 20;

}  // namespace

MappedBuffer::MappedBuffer(std::uint64_t capacity) : capacity_(capacity) {
  if (capacity == 0) return;
  if (capacity < kLeastMapped) {
    data_ = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (data_ == nullptr) throw std::bad_alloc();
    prefaulted_ = capacity;
    return;
  }
  void* data = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (data == MAP_FAILED) throw std::runtime_error("the service cannot reserve memory for this upload");
  // Large pages make the first touch of each byte cheaper.
  ::madvise(data, capacity, MADV_HUGEPAGE);
  data_ = static_cast<std::uint8_t*>(data);
}

MappedBuffer::MappedBuffer(MappedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      prefaulted_(std::exchange(other.prefaulted_, 0)),
      prefault_(std::move(other.prefault_)) {}

MappedBuffer& MappedBuffer::operator=(MappedBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    prefaulted_ = std::exchange(other.prefaulted_, 0);
    prefault_ = std::move(other.prefault_);
  }
  return *this;
}

MappedBuffer::~MappedBuffer() { release(); }

std::uint8_t* MappedBuffer::extend(std::size_t size) {
  if (size > capacity_ - size_) throw std::length_error("the upload is larger than its request body");
  std::uint8_t* at = data_ + size_;
  size_ += size;
  const std::uint64_t ahead = std::clamp(size_, kLeastAhead, kMostAhead);
  if (prefaulted_ < capacity_ && size_ + ahead / 2 > prefaulted_) prefault_next(ahead);
  return at;
}

// The window before has had half a window's time to finish; waiting for it
// here costs nothing in the usual case.
void MappedBuffer::prefault_next(std::uint64_t ahead) {
  const std::uint64_t begin = std::max(prefaulted_, size_);
  const std::uint64_t end = std::min(capacity_, size_ + ahead);
  prefault_.reset();
  if (end > begin) prefault_ = std::make_unique<cofferly::detail::PagePrefault>(data_ + begin, end - begin);
  prefaulted_ = end;
}

void MappedBuffer::release() noexcept {
  prefault_.reset();  // its threads write into the mapping
  if (data_ != nullptr && capacity_ < kLeastMapped) std::free(data_);
  if (data_ != nullptr && capacity_ >= kLeastMapped) ::munmap(data_, capacity_);
  data_ = nullptr;
}

}  // namespace cofferly_serving::main
