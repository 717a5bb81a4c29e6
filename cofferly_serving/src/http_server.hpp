#pragma once
// The listening side of the app: the acceptor, the I/O threads, the work
// pool, the open connections and the graceful stop.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cofferly_serving/app.hpp"
#include "work_pool.hpp"

namespace cofferly_serving::main {

// One client connection. `between_requests` is true from the end of a reply
// until the next request's header section is complete: such a connection
// is closed at once on stop. Touched only on the connection's own I/O thread.
struct Connection {
  explicit Connection(boost::asio::ip::tcp::socket socket) : stream(std::move(socket)) {}
  boost::beast::tcp_stream stream;
  bool between_requests = true;
};

class App::Server {
 public:
  explicit Server(const App& app);
  ~Server();

  int bind(const std::string& host, int port);
  void listen();
  void stop();
  bool is_running() const { return running_; }
  bool stopping() const { return stopping_; }
  bool has_work_in_progress() const { return work_ && work_->busy(); }

  const App& app() const { return app_; }
  WorkPool& work() { return *work_; }

 private:
  boost::asio::awaitable<void> accept_connections();
  void start_connection(boost::asio::ip::tcp::socket socket);
  void forget(Connection* connection);
  boost::asio::io_context& next_io_context();
  void begin_shutdown();
  void close_connections(bool busy_ones_too);
  void let_io_threads_end();

  using IoContexts = std::vector<std::unique_ptr<boost::asio::io_context>>;
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  const App& app_;
  // One context per I/O thread: a connection stays on one thread, so its
  // steps never hop between threads (each hop is a wake-up of another
  // thread, dearer than the work of a small request). The acceptor and the
  // grace timer are on the first.
  IoContexts io_;
  std::vector<WorkGuard> keep_running_;  // until the last connection has ended
  std::size_t next_io_ = 0;              // touched by the accepting coroutine only
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer grace_timer_;
  std::optional<WorkPool> work_;  // made by listen(), so its threads inherit the caller's signal mask
  std::atomic<bool> running_ = false;
  std::atomic<bool> stopping_ = false;

  std::mutex connections_mutex_;
  std::map<Connection*, std::weak_ptr<Connection>> connections_;
};

// Serves one connection until it closes.
boost::asio::awaitable<void> serve_connection(App::Server& server, std::shared_ptr<Connection> connection);

}  // namespace cofferly_serving::main
