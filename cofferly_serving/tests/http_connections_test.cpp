// Connections that idle, trickle or stall: each has its deadline, none
// holds up anyone else, and there is a ceiling on how many are open.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "service_test_support.hpp"

namespace service_test {
namespace {

using namespace std::chrono_literals;
using cofferly_serving::main::HttpLimits;

// Each deadline is far below the 10 s that EachWaitHasItsDeadline allows. A stalled connection
// should therefore be closed by the server's own deadline, not by the test's limit: 2 s for
// headers, 2 s for body progress and 1 s idle between requests.
HttpLimits short_limits() {
  HttpLimits limits;
  limits.header_deadline = 2s;
  limits.body_progress = 2s;
  limits.keep_alive_idle = 1s;
  return limits;
}

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(HttpConnections, EachWaitHasItsDeadline) {
  const ServedApp app(std::nullopt, short_limits());
  // Each case stops at a different wait. The first sends nothing. The second sends part of a
  // header line. The third declares 100 body bytes but sends only 6. The fourth sends one complete
  // request, so it gets a reply and then sits idle on keep-alive.
  const std::vector<std::pair<std::string, std::string>> stalls = {
      {"silent from the start", ""},
      {"half a header", "GET /health HTTP/1.1\r\nHo"},
      {"half a body", "POST /generate-keyfile HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"pass"},
      {"idle after a reply", kHealth},
  };
  // All four connections are opened and fed before any is checked. Their deadlines therefore run
  // at the same time, and the later checks get the time the earlier ones used.
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (const auto& [what, sent] : stalls) {
    connections.push_back(std::make_unique<RawConnection>(app.port()));
    connections.back()->send(sent);
  }
  // The connections are checked in the order of stalls, so SCOPED_TRACE names the case that stayed
  // open.
  for (std::size_t i = 0; i < stalls.size(); ++i) {
    SCOPED_TRACE(stalls[i].first);
    EXPECT_TRUE(connections[i]->closed_within(10s));
  }
}

TEST(HttpConnections, IdleTricklingAndHalfSentClientsHoldUpNoOne) {
  const ServedApp app(std::nullopt);
  std::vector<std::unique_ptr<RawConnection>> idle, trickling, half_sent;
  // With the default limits, 600 connections stay open together: 200 silent, 200 with a body cut
  // short, and 200 sending a header one byte per round.
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawConnection>(app.port()));
  for (int i = 0; i < 200; ++i) {
    half_sent.push_back(std::make_unique<RawConnection>(app.port()));
    half_sent.back()->send("POST /generate-keyfile HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{");
  }
  for (int i = 0; i < 200; ++i) trickling.push_back(std::make_unique<RawConnection>(app.port()));

  // Each round sends every trickling connection one more byte of this header, so ten rounds send
  // only "GET /healt". None of them ever completes a request.
  const std::string header = "GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: aaaaaaaaaaaaaaaaaaaa";
  for (std::size_t round = 0; round < 10; ++round) {
    for (auto& connection : trickling) connection->send(header.substr(round, 1));
    // A fresh connection must still be answered in every round while the 600 others hold their
    // sockets.
    const RawExchange fresh = raw_exchange(app.port(), kHealth, 0ms);
    EXPECT_EQ(fresh.status, 200) << "round " << round;
    std::this_thread::sleep_for(50ms);
  }
}

TEST(HttpConnections, ConnectionsBeyondTheCeilingAreClosedAtOnce) {
  HttpLimits limits;
  // The ceiling is 20 open connections. Each of the 20 sends one byte so it is surely accepted,
  // and the 200 ms pause lets the server count them before the 21st arrives.
  limits.max_connections = 20;
  const ServedApp app(std::nullopt, limits);
  std::vector<std::unique_ptr<RawConnection>> open;
  for (int i = 0; i < 20; ++i) {
    open.push_back(std::make_unique<RawConnection>(app.port()));
    open.back()->send("G");  // accepted and waiting for the rest
  }
  std::this_thread::sleep_for(200ms);
  RawConnection one_too_many(app.port());
  EXPECT_TRUE(one_too_many.closed_within(5s));

  // Destroying the 20 connections frees their places, and after a pause a new request is served
  // again.
  open.clear();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(raw_exchange(app.port(), kHealth, 0ms).status, 200);
}

}  // namespace
}  // namespace service_test
