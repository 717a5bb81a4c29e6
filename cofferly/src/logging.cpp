/*
 * A hierarchical logger registry. Loggers are found by dotted name, and a record goes to every
 * handler of its logger, of its registered dotted ancestors and of root. The effective level is
 * the first level along that chain that is not notset; root starts at warning. One registry mutex
 * guards levels, handler lists and the name map. log collects the handlers under that mutex and
 * calls them after releasing it.
 */
#include "cofferly/logging.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace cofferly::logging {

namespace {

constexpr std::string_view kRootName = "root";

// All loggers and their settings, behind one lock. Never destroyed, so that
// records written while other static objects are torn down still work.
struct Registry {
  std::mutex mutex;
  Logger root{std::string(kRootName), Level::warning};
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> named;
};

Registry& registry() {
  // The registry is allocated once and never deleted. Function-local static initialisation runs
  // once, even with concurrent first callers.
  static Registry& instance = *new Registry;
  return instance;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::notset: return "NOTSET";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warning: return "WARNING";
    case Level::error: return "ERROR";
    case Level::critical: return "CRITICAL";
  }
  // Reached only for a value outside the listed enumerators.
  return "LEVEL";
}

Handler discarding_handler() {
  return [](const Record&) {};
}

Handler console_handler() {
  return [](const Record& record) {
    const std::string line = std::string(level_name(record.level)) + ":" + record.logger_name +
                             ":" + record.message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

Logger::Logger(std::string name, Level level) : name_(std::move(name)), level_(level) {}

std::vector<const Logger*> Logger::chain() const {
  Registry& loggers = registry();
  std::vector<const Logger*> chain{this};
  if (this == &loggers.root) return chain;
  std::string_view name = name_;
  // Ancestors count only if they already exist: for "a.b.c", "a.b" and then "a" are looked up, and
  // a missing one is skipped, not created.
  for (auto dot = name.rfind('.'); dot != std::string_view::npos; dot = name.rfind('.')) {
    name = name.substr(0, dot);
    if (auto found = loggers.named.find(name); found != loggers.named.end()) {
      chain.push_back(found->second.get());
    }
  }
  chain.push_back(&loggers.root);
  return chain;
}

Level Logger::threshold_of(const std::vector<const Logger*>& chain) {
  for (const Logger* logger : chain) {
    // Example: a chain of a.b (notset), then a (info), then root (warning) gives info.
    if (logger->level_ != Level::notset) return logger->level_;
  }
  return Level::notset;
}

void Logger::set_level(Level level) {
  std::lock_guard lock(registry().mutex);
  level_ = level;
}

void Logger::add_handler(Handler handler) {
  std::lock_guard lock(registry().mutex);
  handlers_.push_back(std::move(handler));
}

std::size_t Logger::handler_count() const {
  std::lock_guard lock(registry().mutex);
  return handlers_.size();
}

void Logger::log(Level level, std::string_view message) const {
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(registry().mutex);
    const std::vector<const Logger*> loggers = chain();
    // chain() reads the name map without a lock of its own, so it runs here under the registry
    // mutex.
    if (level < threshold_of(loggers)) return;
    for (const Logger* logger : loggers) {
      handlers.insert(handlers.end(), logger->handlers_.begin(), logger->handlers_.end());
    }
  }
  // Handlers run unlocked: one of them may log in turn.
  const Record record{name_, level, std::string(message)};
  for (const Handler& handler : handlers) handler(record);
}

Logger& get_logger(std::string_view name) {
  Registry& loggers = registry();
  // Root is returned without locking; an empty name and "root" both mean it.
  if (name.empty() || name == kRootName) return loggers.root;
  std::lock_guard lock(loggers.mutex);
  auto found = loggers.named.find(name);
  if (found == loggers.named.end()) {
    // Entries are never removed, so each returned reference stays valid for the life of the
    // program.
    found = loggers.named.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
  }
  return *found->second;
}

void log_to_root(Level level, std::string_view message) {
  Logger& root = registry().root;
  {
    std::lock_guard lock(registry().mutex);
    // On first use, a console handler is added only when root has none, so records reach stderr
    // without setup. The handler then stays installed.
    if (root.handlers_.empty()) root.handlers_.push_back(console_handler());
  }
  root.log(level, message);
}

}  // namespace cofferly::logging
