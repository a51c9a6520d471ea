/*
 * Sends log messages to a process-wide list of sinks guarded by one mutex; the list starts with a
 * sink that writes a UTC-timestamped line to stderr. set_sinks replaces the list and add_sink
 * appends to it. write drops Debug messages and calls every sink in order while it holds the lock,
 * so sinks run one at a time and a sink that itself calls write would try to relock the same
 * std::mutex. Capture swaps in a single recording sink, keeps the old list and puts it back when
 * destroyed.
 */
#include "tarvo/core/log.hpp"

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "tarvo/platform/system.hpp"

namespace tarvo::core::log {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<Sink> sinks{stderr_sink()};
};

// Lives for the whole process: threads may log while static destructors run.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only for a value outside the four enumerators.
  return "INFO";
}

std::string format_line(std::string_view target, Level level, std::string_view message) {
  const platform::SystemTime now = platform::now_utc();
  const std::time_t secs = static_cast<std::time_t>(now.seconds);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions; a line reads like
  // [YYYY-MM-DD][hh:mm:ss][target][WARN] message.
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), message);
}

Sink stderr_sink() {
  return [](std::string_view target, Level level, std::string_view message) {
    const std::string line = format_line(target, level, message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  };
}

void set_sinks(std::vector<Sink> sinks) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks = std::move(sinks);
}

void add_sink(Sink sink) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks.push_back(std::move(sink));
}

void write(std::string_view target, Level level, std::string_view message) {
  // Debug is the only level below Info, so debug messages never reach any sink.
  if (level < Level::Info) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const Sink& s : r.sinks) s(target, level, message);
}

struct Capture::State {
  mutable std::mutex mutex;
  std::vector<Line> lines;
};

Capture::Capture() : state_(std::make_shared<State>()) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  previous_ = r.sinks;
  auto state = state_;
  // The sink holds its own copy of the shared_ptr, so the recorded lines stay alive for as long as
  // any copy of the sink list does.
  r.sinks = {[state](std::string_view target, Level level, std::string_view message) {
    std::lock_guard l(state->mutex);
    state->lines.push_back(Line{std::string(target), level, std::string(message)});
  }};
}

// Restores the list saved at construction, which drops any sink added while the capture was
// active.
Capture::~Capture() { set_sinks(std::move(previous_)); }

std::vector<Capture::Line> Capture::lines() const {
  std::lock_guard l(state_->mutex);
  return state_->lines;
}

std::vector<std::string> Capture::messages(Level level) const {
  std::vector<std::string> out;
  for (const Line& line : lines()) {
    // Matches the level exactly, not that level and above.
    if (line.level == level) out.push_back(line.message);
  }
  return out;
}

}  // namespace tarvo::core::log
