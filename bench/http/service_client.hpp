#pragma once
// The one way the load generator reaches the service: plain HTTP to the
// loopback address, never anything else.

#include <httplib.h>

#include <memory>

namespace cofferly::bench {

inline constexpr const char* kLoopbackAddress = "127.0.0.1";

// Keep-alive connection without send delays (as common clients set it),
// bounded time-outs, and uncompressed replies (the figures are the
// service's own work, not a compressor's).
inline std::unique_ptr<httplib::Client> make_service_client(int port, int read_timeout_seconds) {
  auto client = std::make_unique<httplib::Client>(kLoopbackAddress, port);
  client->set_keep_alive(true);
  client->set_tcp_nodelay(true);
  client->set_connection_timeout(5);
  client->set_read_timeout(read_timeout_seconds);
  client->set_write_timeout(read_timeout_seconds);
  client->set_default_headers({{"Accept-Encoding", "identity"}});
  return client;
}

}  // namespace cofferly::bench
