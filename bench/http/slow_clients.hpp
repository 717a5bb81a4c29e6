#pragma once
// A fresh GET /health while many connections idle, trickle a header one
// byte at a time, or stop half-way through a body: how long it waits.

namespace cofferly::bench {

struct SlowClientSettings {
  int idle;        // connected, sending nothing
  int trickling;   // sending a header one byte per round
  int half_sent;   // a whole header, then half a body
  int probes;      // fresh GET /health requests, one per round
  int port;
};

// Reports the probes' median and slowest answer against 100 ms. Returns
// false when a probe got no answer.
bool measure_slow_clients(const SlowClientSettings& settings);

}  // namespace cofferly::bench
