#include "http/socket_exchange.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace cofferly::bench {
namespace {

// Reads of this size let the kernel hand over whatever has arrived at once.
// They go into one small buffer, copied from there: on a virtual machine
// with shadow paging the kernel's first write to each page of a large
// buffer costs a fault of its own (about 6 us per 4 KiB page here, which
// capped the client near 600 MB/s), even when the program touched it.
constexpr std::size_t kReadSize = std::size_t{1} << 20;

class Socket {
 public:
  Socket(int port, std::chrono::seconds timeout) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) fail("socket");
    const timeval limit{.tv_sec = static_cast<time_t>(timeout.count()), .tv_usec = 0};
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { ::close(fd_); }

  void send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0) fail("send");
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // Some bytes into `into`; 0 at the end of the stream.
  std::size_t receive(char* into, std::size_t size) {
    for (;;) {
      const ssize_t got = ::recv(fd_, into, size, 0);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) fail("recv");
    }
  }

 private:
  [[noreturn]] static void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }

  int fd_;
};

// The value of the header field `name` in `head`, or an empty view.
std::string_view field_value(std::string_view head, std::string_view name) {
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    const std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return value;
    }
  }
  return {};
}

// Reads until the header section is whole; returns it, with the bytes of
// the body that came with it in `surplus`.
std::string read_head(Socket& socket, std::string& surplus) {
  std::string received;
  std::vector<char> piece(64 * 1024);
  for (;;) {
    const std::size_t got = socket.receive(piece.data(), piece.size());
    if (got == 0) throw std::runtime_error("the connection closed before the reply's header section ended");
    received.append(piece.data(), got);
    if (const std::size_t end = received.find("\r\n\r\n"); end != std::string::npos) {
      surplus = received.substr(end + 4);
      received.resize(end + 2);
      return received;
    }
  }
}

void read_reply(Socket& socket, SocketReply& reply) {
  std::string surplus;
  const std::string head = read_head(socket, surplus);
  reply.status = std::stoi(head.substr(head.find(' ') + 1, 3));
  const std::string_view length_text = field_value(head, "Content-Length");
  if (length_text.empty()) throw std::runtime_error("the reply has no Content-Length");
  const std::size_t length = std::stoull(std::string(length_text));
  if (surplus.size() > length) throw std::runtime_error("the reply has more bytes than its Content-Length");
  if (reply.body.size() < length) reply.body.resize(length);
  std::memcpy(reply.body.data(), surplus.data(), surplus.size());
  std::size_t filled = surplus.size();
  std::vector<char>& piece = reply.read_buffer;
  piece.resize(kReadSize);
  while (filled < length) {
    const std::size_t got = socket.receive(piece.data(), std::min(piece.size(), length - filled));
    if (got == 0) throw std::runtime_error("the connection closed after " + std::to_string(filled) + " of " +
                                           std::to_string(length) + " reply bytes");
    std::memcpy(reply.body.data() + filled, piece.data(), got);
    filled += got;
  }
  reply.body_size = length;
}

}  // namespace

void exchange_over_socket(int port, std::string_view head, std::string_view body, std::chrono::seconds timeout,
                          SocketReply& reply) {
  reply.status = -1;
  reply.body_size = 0;
  reply.error.clear();
  try {
    Socket socket(port, timeout);
    try {
      socket.send_all(head);
      socket.send_all(body);
    } catch (const std::exception& failure) {
      // A refusal sent before the body was read may still be there to read.
      reply.error = failure.what();
    }
    read_reply(socket, reply);
    reply.error.clear();
  } catch (const std::exception& failure) {
    if (reply.error.empty()) reply.error = failure.what();
  }
}

}  // namespace cofferly::bench
