#pragma once
// One large request and its reply over a plain socket: the body goes out in
// large sends, the reply comes in with large reads straight into the
// caller's buffer. cpp-httplib reads a reply 4 KiB at a time, each read
// after a poll, which caps it near 600 MB/s on loopback: below the
// service's upload routes, so their figures would be the client's.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace cofferly::bench {

struct SocketReply {
  int status = -1;
  // Both reused between requests, so their pages are touched once.
  std::vector<char> body;
  std::vector<char> read_buffer;
  std::size_t body_size = 0;
  std::string error;       // set when no whole reply came

  std::string_view body_text() const { return {body.data(), body_size}; }
};

// Sends `head` (the request line and header fields, ending with the empty
// line) and `body` on a fresh connection to 127.0.0.1:`port`, and reads the
// reply, whose length must be given by Content-Length. Every send and read
// must progress within `timeout`.
void exchange_over_socket(int port, std::string_view head, std::string_view body, std::chrono::seconds timeout,
                          SocketReply& reply);

}  // namespace cofferly::bench
