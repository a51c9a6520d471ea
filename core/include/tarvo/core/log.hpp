#pragma once
// The one logging facade. Lines carry a target naming the module
// ("tarvo_core::planner", "tarvo_launcher::launcher") and a level; Info and up are kept.
// Any thread may log; sinks are called under one lock, one line at a time.

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace tarvo::core::log {

enum class Level { Debug, Info, Warn, Error };

std::string_view level_name(Level level);

// Receives every kept line: target, level, message (no line break).
using Sink = std::function<void(std::string_view target, Level level, std::string_view message)>;

// Replaces the sinks. By default lines go to standard error in the form
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" (UTC).
void set_sinks(std::vector<Sink> sinks);
void add_sink(Sink sink);
// The standard error sink and a formatter for file sinks.
Sink stderr_sink();
std::string format_line(std::string_view target, Level level, std::string_view message);

void write(std::string_view target, Level level, std::string_view message);

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(target, Level::Info, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(target, Level::Warn, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(target, Level::Error, fmt::format(f, std::forward<Args>(args)...));
}

// For tests: collects lines while alive and restores the previous sinks afterwards.
class Capture {
 public:
  struct Line {
    std::string target;
    Level level;
    std::string message;
  };
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Line> lines() const;
  // Messages of one level, in order.
  std::vector<std::string> messages(Level level) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::vector<Sink> previous_;
};

}  // namespace tarvo::core::log
