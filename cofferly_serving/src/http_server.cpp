// Accepting connections, the threads that serve them, and the graceful stop.

#include "http_server.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace cofferly_serving::main {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Connections wait for the network, not for threads: a few I/O threads
// move every connection's bytes, and the work pool does the rest. Half the
// cores: with 8 clients of GET /health on 8 cores, 4 threads answered 110k
// requests a second, 2 threads 83k.
unsigned io_thread_count() { return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u); }

// Each connection takes a descriptor: a few thousand of them need more than
// the usual soft limit of 1024.
void allow_many_descriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::vector<std::unique_ptr<asio::io_context>> make_io_contexts() {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (unsigned i = 0; i < io_thread_count(); ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(/*concurrency_hint=*/1));
  }
  return contexts;
}

}  // namespace

App::Server::Server(const App& app)
    : app_(app), io_(make_io_contexts()), acceptor_(*io_.front()), grace_timer_(acceptor_.get_executor()) {}

App::Server::~Server() {
  // The pool goes first: its jobs resume coroutines of the I/O context.
  work_.reset();
}

int App::Server::bind(const std::string& host, int port) {
  try {
    const tcp::endpoint endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port));
    acceptor_.open(endpoint.protocol());
    // Only SO_REUSEADDR: SO_REUSEPORT would let a second service take half
    // of the connections.
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    return acceptor_.local_endpoint().port();
  } catch (const boost::system::system_error& failure) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                             std::strerror(failure.code().value()));
  }
}

void App::Server::listen() {
  allow_many_descriptors();
  work_.emplace();
  for (const auto& context : io_) keep_running_.push_back(asio::make_work_guard(*context));
  asio::co_spawn(acceptor_.get_executor(), accept_connections(), asio::detached);
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < io_.size(); ++i) threads.emplace_back([context = io_[i].get()] { context->run(); });
  running_ = true;
  io_.front()->run();
  for (std::thread& thread : threads) thread.join();
  running_ = false;
  // The pool's threads end with the serving, so none outlives the crypto
  // library's clean-up at exit; one still busy is left to the caller.
  if (!work_->busy()) work_.reset();
}

asio::awaitable<void> App::Server::accept_connections() {
  while (acceptor_.is_open()) {
    auto [error, socket] = co_await acceptor_.async_accept(next_io_context(), asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
    if (error) continue;  // the peer left before it was accepted, or no descriptor was free
    start_connection(std::move(socket));
  }
}

asio::io_context& App::Server::next_io_context() {
  asio::io_context& context = *io_[next_io_];
  next_io_ = (next_io_ + 1) % io_.size();
  return context;
}

void App::Server::start_connection(tcp::socket socket) {
  auto connection = std::make_shared<Connection>(std::move(socket));
  {
    const std::lock_guard lock(connections_mutex_);
    if (connections_.size() >= app_.limits().max_connections) return;  // closed as it goes out of scope
    connections_.emplace(connection.get(), connection);
  }
  // Small replies go out at once instead of waiting for the peer's delayed
  // acknowledgement. A peer that has already left fails here harmlessly.
  boost::system::error_code ignored;
  connection->stream.socket().set_option(tcp::no_delay(true), ignored);
  asio::co_spawn(connection->stream.get_executor(), serve_connection(*this, connection),
                 [this, raw = connection.get()](std::exception_ptr) { forget(raw); });
}

void App::Server::forget(Connection* connection) {
  bool last = false;
  {
    const std::lock_guard lock(connections_mutex_);
    connections_.erase(connection);
    last = connections_.empty();
  }
  if (last && stopping_) {
    asio::post(grace_timer_.get_executor(), [this] {
      grace_timer_.cancel();
      let_io_threads_end();
    });
  } else if (last) {
    // With no connection left the service is idle: what the allocator keeps
    // of earlier requests (many small ones, thousands of slow clients) goes
    // back to the system.
    work().start([] { malloc_trim(0); });
  }
}

void App::Server::stop() {
  if (stopping_.exchange(true)) return;
  asio::post(acceptor_.get_executor(), [this] { begin_shutdown(); });
}

void App::Server::begin_shutdown() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  close_connections(/*busy_ones_too=*/false);
  bool none_left = false;
  {
    const std::lock_guard lock(connections_mutex_);
    none_left = connections_.empty();
  }
  if (none_left) {
    let_io_threads_end();
    return;
  }
  grace_timer_.expires_after(app_.limits().shutdown_grace);
  grace_timer_.async_wait([this](boost::system::error_code error) {
    if (error) return;  // cancelled: the last connection closed
    close_connections(/*busy_ones_too=*/true);
    for (const auto& context : io_) context->stop();
  });
}

// Each I/O thread's run() returns once its context has no work left.
// Called on the acceptor's executor only.
void App::Server::let_io_threads_end() { keep_running_.clear(); }

void App::Server::close_connections(bool busy_ones_too) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    const std::lock_guard lock(connections_mutex_);
    for (const auto& [raw, weak] : connections_) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  }
  for (const auto& connection : open) {
    asio::post(connection->stream.get_executor(), [connection, busy_ones_too] {
      if (busy_ones_too || connection->between_requests) connection->stream.close();
    });
  }
}

}  // namespace cofferly_serving::main
