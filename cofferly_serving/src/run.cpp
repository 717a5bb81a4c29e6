// Serving the loaded app until the process is asked to stop.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cofferly_serving/main.hpp"

namespace cofferly_serving::main {

void run() {
  App& app = load();

  // SIGINT and SIGTERM go to one waiting thread, which stops the server so
  // that run() returns. They stay blocked in every thread (the server's
  // workers inherit the mask), also after run(): a second signal while the
  // process winds down must not kill it half-way.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  app.bind_to_port(kHost, kPort);

  std::atomic<bool> serving_ended = false;
  std::thread signal_waiter([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // stop() does nothing before the server runs: repeat until it has ended.
    while (!serving_ended) {
      app.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto end_signal_waiter = [&] {
    serving_ended = true;
    pthread_kill(signal_waiter.native_handle(), SIGTERM);
    signal_waiter.join();
  };

  try {
    app.listen_after_bind();
  } catch (...) {
    end_signal_waiter();
    throw;
  }
  end_signal_waiter();
}

}  // namespace cofferly_serving::main
