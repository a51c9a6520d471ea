// tarvo-fakegame: a stand-in for a game, driven by the JSON file that the environment variable
// TARVO_FAKEGAME names. Every key is optional:
//   "record"      path: written at start with {"argv":[...],"cwd":"...","TARVO_LAUNCHER":...,
//                 "exe":"...","execfn":"...","fds":[...],"data":[...]}: the program's
//                 /proc/self/exe, the name the system ran it by (AT_EXECFN: "/dev/fd/N" when it
//                 ran from a descriptor), what each descriptor above standard error leads to, and
//                 the data found (see "data")
//   "data"        a file name the game needs beside its program, looked for in the folder of
//                 argv[0] and in that of /proc/self/exe, as games find their data; its text from
//                 each goes into the record, and a game that misses it ends with 3 at once
//   "log"         text written as the player log: to the path after a "-logFile" argument,
//                 else to "logPath" (parent folders are made)
//   "logPath"     where the player log goes without "-logFile"
//   "exitAfterMs" how long to run before ending (default 0); closing the window does not end
//                 such a game early
//   "untilClosed" true: run until the X window is closed (the window manager's close, the
//                 window destroyed or the display gone) or a signal ends it; "exitAfterMs" is
//                 then not used. Without an X window only a signal ends it.
//   "exitCode"    the exit code (default 0)
//   "signal"      a signal number to end by instead of exiting
//   "cpu"         "idle" (default) or "busy": how the time until the end is spent
//   "window"      {"afterMs","visible","owned","w","h"}: a window shown that long after the start
//   "hangs"       [{"fromMs","forMs","busy"}]: the window is hung in each span, and the game
//                 burns processor time in a busy one
//   "answersPing" whether the window's file says a hung window still answers pings (default true)
//   "memoryMarker" a text the game keeps in its memory for its whole run
//   "startFile"   path: the timeline above (the window, the hangs, the end) starts only once
//                 this file exists, so a test can ready itself before the game's window comes up
//   "x11"         true: the window is a real X window on $DISPLAY that answers pings except
//                 while hung; otherwise it is the file "<pid>.json" in the folder that
//                 TARVO_FAKE_WINDOWS names (nothing without that variable), removed at the end
// Without TARVO_FAKEGAME it ends at once with 0. A configuration that cannot be read ends it
// with 2 and a message on standard error.
#include <sys/auxv.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/testing/file_windows_format.hpp"
#include "x11_window.hpp"

namespace {

struct WindowConfig {
  std::uint64_t after_ms = 0;
  bool visible = true;
  bool owned = false;
  std::uint32_t w = 800;
  std::uint32_t h = 600;
  bool operator==(const WindowConfig&) const = default;
};

struct HangSpan {
  std::uint64_t from_ms = 0;
  std::uint64_t for_ms = 0;
  bool busy = false;
  bool operator==(const HangSpan&) const = default;
};

struct FakeGameConfig {
  std::optional<std::string> record;
  std::optional<std::string> data;
  std::optional<std::string> log;
  std::optional<std::string> log_path;
  std::uint64_t exit_after_ms = 0;
  bool until_closed = false;
  std::int32_t exit_code = 0;
  std::optional<std::int32_t> signal;
  std::string cpu = "idle";
  std::optional<WindowConfig> window;
  std::vector<HangSpan> hangs;
  bool answers_ping = true;
  std::optional<std::string> memory_marker;
  std::optional<std::string> start_file;
  bool x11 = false;
  bool operator==(const FakeGameConfig&) const = default;
};

struct StartRecord {
  std::vector<std::string> argv;
  std::string cwd;
  std::optional<std::string> launcher;
  std::string exe;
  std::string execfn;
  std::vector<std::string> fds;
  std::vector<std::string> data;
  bool operator==(const StartRecord&) const = default;
};

}  // namespace

namespace tarvo::core::json {
template <>
struct Record<FakeGameConfig> {
  static constexpr std::string_view name = "FakeGameConfig";
  static constexpr auto fields = std::make_tuple(
      field_or_default("record", &FakeGameConfig::record), field_or_default("data", &FakeGameConfig::data),
      field_or_default("log", &FakeGameConfig::log),
      field_or_default("logPath", &FakeGameConfig::log_path), field_or_default("exitAfterMs", &FakeGameConfig::exit_after_ms),
      field_or_default("untilClosed", &FakeGameConfig::until_closed), field_or_default("exitCode", &FakeGameConfig::exit_code), field_or_default("signal", &FakeGameConfig::signal),
      field_or_default("cpu", &FakeGameConfig::cpu), field_or_default("window", &FakeGameConfig::window),
      field_or_default("hangs", &FakeGameConfig::hangs), field_or_default("answersPing", &FakeGameConfig::answers_ping),
      field_or_default("memoryMarker", &FakeGameConfig::memory_marker), field_or_default("startFile", &FakeGameConfig::start_file),
      field_or_default("x11", &FakeGameConfig::x11));
};
template <>
struct Record<WindowConfig> {
  static constexpr std::string_view name = "WindowConfig";
  static constexpr auto fields = std::make_tuple(
      field_or_default("afterMs", &WindowConfig::after_ms), field_or_default("visible", &WindowConfig::visible),
      field_or_default("owned", &WindowConfig::owned), field_or_default("w", &WindowConfig::w),
      field_or_default("h", &WindowConfig::h));
};
template <>
struct Record<HangSpan> {
  static constexpr std::string_view name = "HangSpan";
  static constexpr auto fields =
      std::make_tuple(field("fromMs", &HangSpan::from_ms), field("forMs", &HangSpan::for_ms),
                      field_or_default("busy", &HangSpan::busy));
};
template <>
struct Record<StartRecord> {
  static constexpr std::string_view name = "StartRecord";
  static constexpr auto fields = std::make_tuple(field("argv", &StartRecord::argv), field("cwd", &StartRecord::cwd),
                                                 field("TARVO_LAUNCHER", &StartRecord::launcher),
                                                 field("exe", &StartRecord::exe), field("execfn", &StartRecord::execfn),
                                                 field("fds", &StartRecord::fds),
                                                 field("data", &StartRecord::data));
};
}  // namespace tarvo::core::json

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "tarvo-fakegame: %s\n", message.c_str());
  std::exit(2);
}

std::optional<FakeGameConfig> load_config() {
  const char* file = std::getenv("TARVO_FAKEGAME");
  if (file == nullptr || *file == '\0') return std::nullopt;
  auto bytes = core::read_whole_file(file, core::kRecordFileLimit);
  if (!bytes) fail(bytes.error().display());
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto config = core::json::parse<FakeGameConfig>(text);
  if (!config) fail(std::string(file) + ": " + config.error().text());
  if (config->cpu != "idle" && config->cpu != "busy") fail("cpu must be \"idle\" or \"busy\"");
  return *config;
}

void write_text(const fs::path& path, std::string_view text) {
  std::error_code ignored;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
  if (auto written = core::write_file_replace(path, text); !written) fail(written.error().display());
}

// What every descriptor above standard error leads to, but the listing's own.
std::vector<std::string> open_descriptors() {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    if (name == "0" || name == "1" || name == "2") continue;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && !target.string().starts_with("/proc/")) targets.push_back(target.string());
  }
  return targets;
}

// The text of `data` beside the program found through argv[0], then through /proc/self/exe.
std::vector<std::string> data_beside(const std::string& data, const char* argv0) {
  std::vector<std::string> found;
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  for (const fs::path& program : {fs::path(argv0), exe}) {
    auto bytes = core::read_whole_file(program.parent_path() / data, core::kRecordFileLimit);
    if (!bytes) {
      std::fprintf(stderr, "tarvo-fakegame: no %s beside %s\n", data.c_str(), program.c_str());
      std::exit(3);
    }
    found.emplace_back(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
  return found;
}

void write_record(const fs::path& path, const FakeGameConfig& config, int argc, char** argv) {
  StartRecord record;
  for (int i = 0; i < argc; ++i) record.argv.emplace_back(argv[i]);
  std::error_code error;
  record.cwd = fs::current_path(error).string();
  if (const char* launcher = std::getenv("TARVO_LAUNCHER")) record.launcher = launcher;
  record.exe = fs::read_symlink("/proc/self/exe", error).string();
  if (const auto* execfn = reinterpret_cast<const char*>(::getauxval(AT_EXECFN))) record.execfn = execfn;
  record.fds = open_descriptors();
  if (config.data) record.data = data_beside(*config.data, argv[0]);
  write_text(path, core::json::to_pretty(record));
}

std::optional<fs::path> log_file_argument(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "-logFile") return fs::path(argv[i + 1]);
  }
  return std::nullopt;
}

// The game's window, in whichever form it takes.
class GameWindow {
 public:
  GameWindow(const FakeGameConfig& config) : config_(config) {
    if (const char* folder = std::getenv("TARVO_FAKE_WINDOWS"); folder != nullptr && *folder != '\0') {
      file_ = fs::path(folder) / (std::to_string(::getpid()) + ".json");
    }
  }
  ~GameWindow() {
    if (shown_ && !file_.empty()) {
      std::error_code ignored;
      fs::remove(file_, ignored);
    }
  }

  bool shown() const { return shown_; }
  // Whether the player closed the X window (or it is gone with its display).
  bool closed() const { return x11_ && x11_->closed(); }
  // Shows the window, hung already when the game is.
  void show(bool hung) {
    shown_ = true;
    const auto& window = *config_.window;
    if (config_.x11) {
      std::string error;
      x11_ = fakegame::X11Window::show(window.w, window.h, window.visible, window.owned, error);
      if (!x11_) fail(error);
    } else {
      write_file(hung);
    }
  }
  void set_hung(bool hung) {
    if (!config_.x11) write_file(hung);
  }
  // Waits up to `ms` for work: pings of the X window when it is not hung, else plain sleep.
  void idle_for(std::uint64_t ms, bool hung) {
    if (x11_ && !hung) {
      x11_->serve_events();
      pollfd entry{x11_->fd(), POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(ms));
      x11_->serve_events();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }

 private:
  void write_file(bool hung) {
    if (file_.empty()) return;
    const auto& window = *config_.window;
    // One window, its id the process id.
    launcher::FileWindows windows;
    windows.windows.push_back(launcher::FileWindow{
        static_cast<std::uint64_t>(::getpid()), window.visible, window.owned,
        {0, 0, static_cast<std::int32_t>(window.w), static_cast<std::int32_t>(window.h)}, hung,
        !hung || config_.answers_ping});
    write_text(file_, core::json::to_pretty(windows));
  }

  const FakeGameConfig& config_;
  fs::path file_;
  bool shown_ = false;
  std::unique_ptr<fakegame::X11Window> x11_;
};

const HangSpan* hang_at(const FakeGameConfig& config, std::uint64_t t) {
  for (const auto& span : config.hangs) {
    if (t >= span.from_ms && t - span.from_ms < span.for_ms) return &span;
  }
  return nullptr;
}

// When the timeline ends by itself: never for a game that runs until its window is closed.
std::uint64_t end_ms(const FakeGameConfig& config) {
  return config.until_closed ? std::numeric_limits<std::uint64_t>::max() : config.exit_after_ms;
}

// The next moment after `t` at which something changes: the window shows, a hang begins or
// ends, the game ends.
std::uint64_t next_change(const FakeGameConfig& config, std::uint64_t t) {
  std::uint64_t next = end_ms(config);
  auto consider = [&](std::uint64_t at) {
    if (at > t) next = std::min(next, at);
  };
  if (config.window) consider(config.window->after_ms);
  for (const auto& span : config.hangs) {
    consider(span.from_ms);
    consider(span.from_ms + span.for_ms);
  }
  return next;
}

void burn(std::uint64_t ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  volatile std::uint64_t work = 0;
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 100000; ++i) work = work + static_cast<std::uint64_t>(i);
  }
}

std::string* volatile kept_in_memory = nullptr;

// Runs the game's timeline until its end, or until the player closes its window.
void play(const FakeGameConfig& config) {
  if (config.start_file) {
    std::error_code ec;
    while (!fs::exists(*config.start_file, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  GameWindow window(config);
  bool hung = false;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto t = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (t >= end_ms(config) || (config.until_closed && window.closed())) break;
    const HangSpan* span = hang_at(config, t);
    if (config.window && !window.shown() && t >= config.window->after_ms) {
      hung = span != nullptr;
      window.show(hung);
    } else if (window.shown() && (span != nullptr) != hung) {
      hung = span != nullptr;
      window.set_hung(hung);
    }
    const bool busy = span != nullptr ? span->busy : config.cpu == "busy";
    const std::uint64_t step = std::min<std::uint64_t>(next_change(config, t) - t, 50);
    if (busy) {
      burn(step);
    } else {
      window.idle_for(step, span != nullptr);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto config = load_config();
  if (!config) return 0;
  // Held for the whole run, where a copy of the game's memory would find it.
  kept_in_memory = new std::string(config->memory_marker.value_or(""));
  if (config->record) {
    write_record(*config->record, *config, argc, argv);
  } else if (config->data) {
    (void)data_beside(*config->data, argv[0]);
  }
  if (config->log) {
    auto target = log_file_argument(argc, argv);
    if (!target && config->log_path) target = fs::path(*config->log_path);
    if (target) write_text(*target, *config->log);
  }
  play(*config);
  if (config->signal) {
    std::signal(*config->signal, SIG_DFL);
    std::raise(*config->signal);
  }
  return config->exit_code;
}
