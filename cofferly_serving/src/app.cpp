// The HTTP application: its route table and the server that serves it.

#include <unistd.h>

#include <utility>

#include "cofferly_serving/app.hpp"
#include "http_server.hpp"

namespace cofferly_serving::main {

std::uint64_t default_upload_size() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::uint64_t{1} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2;
}

App::App(AppSettings settings) : settings_(std::move(settings)) {}

App::~App() = default;

void App::get(const std::string& path, RouteDoc doc, JsonHandler handler) {
  routes_.push_back({"GET", path, std::move(doc), std::move(handler)});
}

void App::post_json(const std::string& path, RouteDoc doc, JsonBodyHandler handler) {
  routes_.push_back({"POST", path, std::move(doc), std::move(handler)});
}

void App::post_form(const std::string& path, RouteDoc doc, FormHandler handler) {
  routes_.push_back({"POST", path, std::move(doc), std::move(handler)});
}

int App::bind_to_any_port(const std::string& host) {
  server_ = std::make_unique<Server>(*this);
  return server_->bind(host, 0);
}

void App::bind_to_port(const std::string& host, int port) {
  server_ = std::make_unique<Server>(*this);
  server_->bind(host, port);
}

void App::listen_after_bind() { server_->listen(); }

bool App::is_running() const { return server_ && server_->is_running(); }

void App::stop() {
  if (server_) server_->stop();
}

bool App::has_work_in_progress() const { return server_ && server_->has_work_in_progress(); }

}  // namespace cofferly_serving::main
