/*
 * Opens three kinds of loopback connections that occupy the service without finishing a request.
 * It then times fresh GET /health probes beside them, one per round, while each trickling
 * connection gets one more header byte per round. The sockets stay open until every probe is done,
 * then are closed. The sorted wait times are reported against 100 ms.
 */
#include "http/slow_clients.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/summary.hpp"
#include "http/service_client.hpp"

namespace cofferly::bench {
namespace {

using Clock = std::chrono::steady_clock;

// A non-blocking connection to the service; -1 when none could be made.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the socket is closed before returning -1. The -1 is still stored in its group, so
  // the group sizes match the settings.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT keeps a full send buffer
// from stalling the round; the result is ignored.
void send_text(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }

}  // namespace

bool measure_slow_clients(const SlowClientSettings& settings) {
  std::vector<int> idle, trickling, half_sent;
  for (int i = 0; i < settings.idle; ++i) idle.push_back(connect_to(settings.port));
  for (int i = 0; i < settings.half_sent; ++i) {
    half_sent.push_back(connect_to(settings.port));
    // The body stops after a few bytes of the declared 1000, so the request stays unfinished.
    send_text(half_sent.back(), "POST /generate-keyfile HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{\"pass");
  }
  for (int i = 0; i < settings.trickling; ++i) trickling.push_back(connect_to(settings.port));
  const auto failed = [](int fd) { return fd < 0; };
  // Sockets that failed to connect are counted across all three groups and shown in the result.
  const long unconnected = std::count_if(idle.begin(), idle.end(), failed) +
                           std::count_if(trickling.begin(), trickling.end(), failed) +
                           std::count_if(half_sent.begin(), half_sent.end(), failed);

  // The connections are open before the probes begin: the service has
  // accepted them all.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // One header byte per trickling connection each round; the header never ends.
  const std::string header = "GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  std::vector<double> waits;
  bool answered = true;
  for (int round = 0; round < settings.probes; ++round) {
    // Rounds past the header's length send 'a', so the X-Slow value keeps growing and no empty
    // line ever ends the header.
    const char byte = round < static_cast<int>(header.size()) ? header[round] : 'a';
    for (const int fd : trickling) {
      if (fd >= 0) send_text(fd, std::string(1, byte));
    }
    // A new client per probe, so each probe opens its own connection.
    auto client = make_service_client(settings.port, 10);
    const auto start = Clock::now();
    const auto reply = client->Get("/health");
    waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // One unanswered or non-200 probe makes the whole measurement false.
    answered = answered && reply && reply->status == 200;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (const auto* group : {&idle, &trickling, &half_sent}) {
    for (const int fd : *group) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::sort(waits.begin(), waits.end());
  // Upper median: with 10 waits this reads index 5, the sixth smallest.
  const double median = waits[waits.size() / 2];
  const double slowest = waits.back();
  const std::string what = "GET /health beside " + std::to_string(settings.idle) + " idle, " +
                           std::to_string(settings.trickling) + " trickling, " + std::to_string(settings.half_sent) +
                           " half-sent connections";
  std::string result = "p50 " + fixed(median, 2) + " ms, slowest " + fixed(slowest, 2) + " ms of " +
                       std::to_string(waits.size());
  if (unconnected > 0) result += " (" + std::to_string(unconnected) + " connections refused)";
  if (!answered) result += ", a probe got no answer";
  report_row({.section = "service", .what = what, .result = result, .target = "<= 100 ms",
              .verdict = verdict(answered && slowest <= 100)});
  return answered;
}

}  // namespace cofferly::bench
