#pragma once
// Three stages over a ring of buffers, each stage on its own thread, so that
// reading a file, the cipher work and writing the result overlap. Pieces
// pass through every stage in order.

#include <atomic>
#include <exception>
#include <functional>
#include <semaphore>
#include <span>
#include <thread>

namespace cofferly::detail {

// `Slot` has a member `bool last`, which the read stage sets on the last
// piece; the transform may set it too, to end with that piece.
template <typename Slot>
struct PipelineStages {
  std::function<void(Slot&)> read;
  // Returns false to stop the pipeline before the slot is written.
  std::function<bool(Slot&)> transform;
  std::function<void(Slot&)> write;
};

// Returns false when the transform stopped the pipeline. A stage's exception
// stops every stage and is rethrown here.
template <typename Slot>
bool run_pipeline(std::span<Slot> slots, const PipelineStages<Slot>& stages) {
  const auto ring = static_cast<std::ptrdiff_t>(slots.size());
  std::counting_semaphore<> free_slots(ring), read_slots(0), ready_slots(0);
  std::atomic<bool> stopped = false;
  std::atomic<bool> transform_said_stop = false;
  std::exception_ptr failures[3];

  // Takes slots from `in` and hands them on through `out`, also when stopped,
  // so that no stage waits for ever; `work` returns whether to go on.
  auto run_stage = [&](int index, std::counting_semaphore<>& in, std::counting_semaphore<>& out,
                       auto&& work) {
    for (std::size_t i = 0;; ++i) {
      in.acquire();
      bool go_on = false;
      if (!stopped) {
        try {
          go_on = work(slots[i % slots.size()]);
        } catch (...) {
          failures[index] = std::current_exception();
          stopped = true;
        }
      }
      out.release();
      if (!go_on) return;
    }
  };

  std::thread reader([&] {
    run_stage(0, free_slots, read_slots, [&](Slot& slot) {
      stages.read(slot);
      return !slot.last;
    });
  });
  std::thread transformer([&] {
    run_stage(1, read_slots, ready_slots, [&](Slot& slot) {
      if (stages.transform(slot)) return !slot.last;
      transform_said_stop = true;
      stopped = true;
      return false;
    });
  });
  run_stage(2, ready_slots, free_slots, [&](Slot& slot) {
    stages.write(slot);
    return !slot.last;
  });
  // The transform may end early (a last piece before the input's end): the
  // reader stops at its next slot instead of reading on.
  stopped = true;
  free_slots.release(ring);  // a stopped writer may leave the reader waiting
  reader.join();
  transformer.join();
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return !transform_said_stop;
}

}  // namespace cofferly::detail
