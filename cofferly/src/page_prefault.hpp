#pragma once
// Fresh pages taken from the system on several threads at once, ahead of
// the code that will write them. On this kind of virtual machine the first
// touch of a page is the dearest step of whole-buffer work: one thread takes
// fresh huge pages at 0.7 to 1 GB/s, four threads at once at about 3 GB/s.

#include <cstddef>
#include <thread>
#include <vector>

namespace cofferly::detail {

class PagePrefault {
 public:
  // Starts taking the pages of [begin, begin + size) in the background, from
  // the start onwards, so that a writer going forward mostly finds them
  // there. A hint: where the system cannot, nothing happens.
  PagePrefault(void* begin, std::size_t size);
  // Waits for the threads: the pages must stay mapped until then.
  ~PagePrefault();

  PagePrefault(const PagePrefault&) = delete;
  PagePrefault& operator=(const PagePrefault&) = delete;

 private:
  std::vector<std::thread> threads_;
};

}  // namespace cofferly::detail
