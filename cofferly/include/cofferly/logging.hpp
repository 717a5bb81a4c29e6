#pragma once
// Named loggers below one process-wide root logger.
//
// A logger named "a.b" sits below "a" (when that logger exists) and the root.
// A record is dropped unless its level reaches the logger's effective
// threshold (its own, else the nearest ancestor's; the root's is WARNING
// until a host lowers it); a record that passes goes to the handlers of the
// logger and of every ancestor up to the root.
//
// Hosts that embed the library set the root logger up before calling any
// cofferly operation; the library itself never changes the root's threshold.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cofferly/export.hpp"

namespace cofferly::logging {

enum class Level : int {
  notset = 0,  // no threshold of its own: the parent's applies
  debug = 10,
  info = 20,
  warning = 30,
  error = 40,
  critical = 50,
};

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL" ("NOTSET" for notset).
COFFERLY_API std::string_view level_name(Level level);

struct Record {
  std::string logger_name;  // "root" for the root logger
  Level level;
  std::string message;
};

using Handler = std::function<void(const Record&)>;

// Takes every record and keeps none of it.
COFFERLY_API Handler discarding_handler();

// Writes "LEVEL:logger:message" and a line feed to standard error.
COFFERLY_API Handler console_handler();

// Loggers live as long as the process; get_logger hands out references.
class COFFERLY_API Logger {
 public:
  explicit Logger(std::string name, Level level = Level::notset);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const { return name_; }

  void set_level(Level level);

  void add_handler(Handler handler);
  std::size_t handler_count() const;

  void log(Level level, std::string_view message) const;

 private:
  friend void log_to_root(Level level, std::string_view message);

  // Both need the registry's lock held.
  std::vector<const Logger*> chain() const;  // this logger, its ancestors, the root
  static Level threshold_of(const std::vector<const Logger*>& chain);

  std::string name_;
  Level level_ = Level::notset;
  std::vector<Handler> handlers_;
};

// The logger of that dotted name, made on first use; "" gives the root.
COFFERLY_API Logger& get_logger(std::string_view name = "");

// Writes a record through the root logger, first giving the root the console
// handler when it has no handler at all, so that whatever passes the root's
// threshold is seen somewhere.
COFFERLY_API void log_to_root(Level level, std::string_view message);

}  // namespace cofferly::logging
