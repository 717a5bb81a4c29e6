#pragma once
// The pool that runs key derivation, encryption and JSON work, one thread
// per core, so that the I/O threads only move bytes.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <optional>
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

  // Runs `work` on the pool without waiting for it.
  template <typename Work>
  void start(Work work) {
    boost::asio::post(pool_, [this, work = std::move(work)]() mutable {
      const Running running(running_);
      work();
    });
  }

 private:
  struct Running {
    explicit Running(std::atomic<int>& count) : count_(count) { ++count_; }
    ~Running() { --count_; }
    std::atomic<int>& count_;
  };

  boost::asio::thread_pool pool_;
  std::atomic<int> running_ = 0;
};

// Work started on the pool now and awaited later, so that the coroutine
// that started it can move bytes meanwhile. It must be awaited before it is
// destroyed, also when the coroutine fails in between: the work may use the
// coroutine's locals.
template <typename Result>
class PoolJob {
 public:
  template <typename Work>
  PoolJob(WorkPool& pool, const boost::asio::any_io_executor& resume_on, Work work) : done_(resume_on) {
    done_.expires_at(boost::asio::steady_timer::time_point::max());
    pool.start([this, work = std::move(work)]() mutable {
      try {
        if constexpr (std::is_void_v<Result>) {
          work();
        } else {
          result_.emplace(work());
        }
      } catch (...) {
        failure_ = std::current_exception();
      }
      boost::asio::post(done_.get_executor(), [this] {
        finished_ = true;
        done_.cancel();
      });
    });
  }

  boost::asio::awaitable<Result> result() {
    if (!finished_) co_await done_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (failure_) std::rethrow_exception(failure_);
    if constexpr (!std::is_void_v<Result>) co_return std::move(*result_);
  }

 private:
  struct Nothing {};
  boost::asio::steady_timer done_;
  bool finished_ = false;  // touched on the awaiting side only
  std::optional<std::conditional_t<std::is_void_v<Result>, Nothing, Result>> result_;
  std::exception_ptr failure_;
};

}  // namespace cofferly_serving::main
