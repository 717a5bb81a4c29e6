// Serving the loaded app until the process is asked to stop.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "cofferly_serving/startup.hpp"

namespace cofferly_serving::main {

void run() {
  App& app = load();

  // SIGINT and SIGTERM go to one waiting thread. They stay blocked in every
  // thread (the server's threads inherit the mask): the first stops the
  // server gracefully, a second ends the process at once.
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
    if (serving_ended) return;
    app.stop();
    sigwait(&stop_signals, &signal_number);
    if (serving_ended) return;
    std::_Exit(128 + signal_number);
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
  // A handler that outlasted the grace (a derivation of many iterations)
  // cannot be interrupted; the process ends without waiting for it.
  if (app.has_work_in_progress()) {
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(0);
  }
}

}  // namespace cofferly_serving::main
