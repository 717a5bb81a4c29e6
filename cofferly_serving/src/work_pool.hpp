#pragma once
// The pool that runs key derivation, encryption and JSON work, one thread
// per core, so that the I/O threads only move bytes.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <thread>
#include <type_traits>
#include <utility>

namespace cofferly_serving::main {

class WorkPool {
 public:
  WorkPool() : pool_(std::max(1u, std::thread::hardware_concurrency())) {}

  // Runs `work` on the pool; the awaiting coroutine resumes on its own
  // executor with the result, or with the exception `work` threw.
  template <typename Work>
  boost::asio::awaitable<std::invoke_result_t<Work&>> run(Work work) {
    using Result = std::invoke_result_t<Work&>;
    co_return co_await boost::asio::co_spawn(
        pool_,
        [this, work = std::move(work)]() mutable -> boost::asio::awaitable<Result> {
          const Running running(running_);
          co_return work();
        },
        boost::asio::use_awaitable);
  }

  bool busy() const { return running_ > 0; }

 private:
  struct Running {
    explicit Running(std::atomic<int>& count) : count_(count) { ++count_; }
    ~Running() { --count_; }
    std::atomic<int>& count_;
  };

  boost::asio::thread_pool pool_;
  std::atomic<int> running_ = 0;
};

}  // namespace cofferly_serving::main
