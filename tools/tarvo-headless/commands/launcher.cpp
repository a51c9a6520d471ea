// launcher --config FILE --data DIR [--main visible|hidden|none] [--no-tray] [--periodic]
// [--volumes FILE] [--now RFC3339] [--windows none|x11|fake:DIR]: builds the Launcher over a
// recording application handle (and with --periodic starts the periodic update check at once;
// with --volumes the install-folder operations see the listed file systems in place of the
// machine's; with --now the launcher clock's UTC reading stays at that instant while its
// monotonic time runs on; --windows picks the game's windows: none at all (the default, so the
// driver never depends on the caller's display), the X11 display of $DISPLAY, or the
// file-driven windows of folder DIR), then runs the operations read from standard input, one
// JSON array per line, and prints every handle call and every answer as compact JSON lines on
// standard output. Log lines go to standard error.
//
// Exit status: 0 after the last line; 1 when the configuration or the volumes file cannot be
// read or the launcher does not start (another process uses the data folder, say: the launcher
// holds its lock until this process ends); 2 for a bad command line or an input line that is not an array naming a known
// operation with arguments of the right kinds.
#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "command_calls.hpp"
#include "commands.hpp"
#include "launcher_ops.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/rfc3339.hpp"
#include "tarvo/launcher/app/config.hpp"
#include "tarvo/launcher/app/startup_config.hpp"
#include "tarvo/testing/file_window_system.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/platform/threads.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kUsage =
    "launcher --config FILE --data DIR [--main visible|hidden|none] [--no-tray] [--periodic] [--volumes FILE] "
    "[--now RFC3339] [--windows none|x11|fake:DIR]";

// The machine's monotonic time and sleeps, with a UTC reading fixed at one instant, so that
// what depends on the date (current news, recorded times) can be shown reproducibly.
class FixedUtcClock final : public core::Clock {
 public:
  explicit FixedUtcClock(platform::SystemTime utc) : utc_(utc) {}
  time_point now() const override { return system().now(); }
  time_point now_coarse() const override { return system().now_coarse(); }
  duration coarse_lag() const override { return system().coarse_lag(); }
  platform::SystemTime now_utc() const override { return utc_; }
  void sleep_for(duration d) override { system().sleep_for(d); }

 private:
  const platform::SystemTime utc_;
};

std::map<std::string_view, Operation>& operations() {
  static auto* table = new std::map<std::string_view, Operation>;
  return *table;
}

// Standard output, one whole line at a time, whichever thread writes.
class Output {
 public:
  void line(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class Session final : public LauncherSession {
 public:
  Session(launcher::LauncherPtr launcher, std::shared_ptr<launcher::RecordingApp> app,
          const std::filesystem::path& data_dir)
      : launcher_(std::move(launcher)),
        app_(std::move(app)),
        tickets_(std::make_shared<launcher::TicketStore>(data_dir / "tickets.json")),
        paths_{data_dir, data_dir / "logs"},
        commands_(make_command_layer(launcher_, data_dir, tickets_)) {}

  launcher::Launcher& launcher() override { return *launcher_; }
  launcher::RecordingApp& app() override { return *app_; }
  launcher::TicketStore& tickets() override { return *tickets_; }
  const launcher::Paths& paths() const override { return paths_; }
  const launcher::commands::Dispatcher& commands() override { return *commands_; }

  // Called for every handle call, on the thread that made it.
  void count(const launcher::AppCall& call) {
    if (call.kind != launcher::AppCallKind::Emit) return;
    {
      std::lock_guard lock(mutex_);
      ++emitted_[call.event];
    }
    emitted_changed_.notify_all();
  }

  bool wait_event(std::string_view event, std::chrono::duration<double> timeout) override {
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min(timeout, std::chrono::duration<double>(7 * 24 * 3600.0)));
    std::unique_lock lock(mutex_);
    const std::string key(event);
    if (!emitted_changed_.wait_for(lock, limit, [&] { return emitted_[key] > consumed_[key]; })) return false;
    ++consumed_[key];
    return true;
  }

 private:
  launcher::LauncherPtr launcher_;
  std::shared_ptr<launcher::RecordingApp> app_;
  std::shared_ptr<launcher::TicketStore> tickets_;
  const launcher::Paths paths_;
  std::shared_ptr<launcher::commands::Dispatcher> commands_;
  std::mutex mutex_;
  std::condition_variable emitted_changed_;
  std::map<std::string, std::uint64_t> emitted_;
  std::map<std::string, std::uint64_t> consumed_;
};

struct Line {
  const Operation* operation = nullptr;
  OpArgs args;
};

void read_argument(core::json::Reader& reader, std::string_view text, ArgKind kind, OpArgs& args) {
  switch (kind) {
    case ArgKind::Text: {
      std::string value;
      reader.read(value);
      args.push(std::move(value));
      return;
    }
    case ArgKind::OptionalText: {
      std::optional<std::string> value;
      reader.read(value);
      if (value) args.push(std::move(*value));
      else args.push(std::monostate{});
      return;
    }
    case ArgKind::Unsigned: {
      std::uint64_t value = 0;
      reader.read(value);
      args.push(value);
      return;
    }
    case ArgKind::Number: {
      double value = 0;
      reader.read(value);
      args.push(value);
      return;
    }
    case ArgKind::Flag: {
      bool value = false;
      reader.read(value);
      args.push(value);
      return;
    }
    case ArgKind::Json: {
      reader.peek_nonblank();
      const std::size_t start = reader.index();
      reader.skip_value();
      args.push(std::string(text.substr(start, reader.index() - start)));
      return;
    }
  }
}

std::expected<Line, std::string> parse_line(std::string_view text) {
  core::json::Reader reader(text);
  Line line;
  try {
    if (reader.peek_nonblank() != '[') return std::unexpected(std::string("not a JSON array"));
    reader.enter();
    reader.eat();
    bool first = true;
    if (!reader.next_element(first)) return std::unexpected(std::string("no operation named"));
    std::string name;
    reader.read(name);
    line.operation = find_operation(name);
    if (line.operation == nullptr) return std::unexpected("unknown operation '" + name + "'");
    const std::size_t count = line.operation->args.size();
    const std::size_t required = count - std::min(count, line.operation->optional_tail);
    bool ended = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!ended && !reader.next_element(first)) ended = true;
      if (ended) {
        if (i < required) return std::unexpected(fmt::format("{} takes {} arguments", name, count));
        line.args.push(std::monostate{});
        continue;
      }
      read_argument(reader, text, line.operation->args[i], line.args);
    }
    if (!ended && reader.next_element(first)) {
      return std::unexpected(fmt::format("{} takes {} arguments", name, line.operation->args.size()));
    }
    reader.leave();
    reader.end_array();
    reader.end();
  } catch (core::json::Error& error) {
    reader.fix_position(error);
    return std::unexpected(error.text());
  }
  return line;
}

std::string answer(std::string_view name, const OpResult& result) {
  core::json::Writer w(false);
  w.begin_object();
  w.key("op");
  w.string(name);
  if (result) {
    w.key("ok");
    if (*result) w.raw(**result);
    else w.null();
  } else {
    w.key("error");
    w.string(result.error());
  }
  w.end_object();
  return w.take();
}

// Ends the process at once: threads the launcher started may still run, and nothing of theirs
// may meet a static destructor.
[[noreturn]] void finish(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

int run(std::span<const std::string> args) {
  std::optional<std::string> config_file;
  std::optional<std::string> data_dir;
  std::string main_window = "visible";
  bool tray = true;
  bool periodic = false;
  std::optional<std::string> volumes_file;
  std::optional<std::string> windows;
  std::optional<core::Rfc3339Instant> now;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size() && !config_file) {
      config_file = args[++i];
    } else if (args[i] == "--data" && i + 1 < args.size() && !data_dir) {
      data_dir = args[++i];
    } else if (args[i] == "--main" && i + 1 < args.size() &&
               (args[i + 1] == "visible" || args[i + 1] == "hidden" || args[i + 1] == "none")) {
      main_window = args[++i];
    } else if (args[i] == "--no-tray") {
      tray = false;
    } else if (args[i] == "--periodic") {
      periodic = true;
    } else if (args[i] == "--volumes" && i + 1 < args.size() && !volumes_file) {
      volumes_file = args[++i];
    } else if (args[i] == "--windows" && i + 1 < args.size() && !windows &&
               (args[i + 1] == "none" || args[i + 1] == "x11" || (args[i + 1].starts_with("fake:") && args[i + 1].size() > 5))) {
      windows = args[++i];
    } else if (args[i] == "--now" && i + 1 < args.size() && !now) {
      now = core::parse_rfc3339_instant(args[++i]);
      if (!now) return usage_error(kUsage, "--now takes an RFC 3339 date-time, not '" + args[i] + "'");
    } else {
      return usage_error(kUsage, args[i].starts_with("-") ? "unknown option '" + args[i] + "'"
                                                          : "unexpected argument '" + args[i] + "'");
    }
  }
  if (!config_file) return usage_error(kUsage, "missing --config");
  if (!data_dir) return usage_error(kUsage, "missing --data");

  // Read as the launcher reads it at start: only where no other account may change it.
  auto config = launcher::read_launcher_config(*config_file);
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().c_str());
    return 1;
  }

  // Lives until _exit, like the launcher that points at it.
  const launcher::Volumes* volumes = nullptr;
  if (volumes_file) {
    auto listed = launcher::read_listed_volumes(*volumes_file);
    if (!listed) {
      std::fprintf(stderr, "launcher volumes: %s\n", listed.error().c_str());
      return 1;
    }
    volumes = new launcher::ListedVolumes(std::move(*listed));
  }

  auto app = std::make_shared<launcher::RecordingApp>();
  // Each call is printed as it comes, and nothing here reads them back: kept, they would grow
  // with every game start and every tray change for as long as the driver runs.
  app->keep_calls(false);
  if (main_window != "none") app->add_window(std::string(launcher::kMainWindowLabel), main_window == "visible");
  app->add_window(std::string(launcher::kPetWindowLabel), true);
  app->set_tray_present(tray);

  // Lives until _exit, like the launcher that reads it.
  core::Clock* clock = &core::Clock::system();
  if (now) clock = new FixedUtcClock(platform::SystemTime{now->seconds, now->nanoseconds});

  launcher::LauncherServices services;
  if (volumes) services.volumes = volumes;
  // "x11" keeps the launcher's own pick: the display of $DISPLAY when it opens, else none.
  if (!windows || *windows == "none") {
    services.open_windows = [] { return std::make_unique<platform::NullWindowSystem>(); };
  } else if (windows->starts_with("fake:")) {
    services.open_windows = [folder = std::filesystem::path(windows->substr(5))] {
      return std::make_unique<launcher::FileWindowSystem>(folder);
    };
  }

  auto started = launcher::Launcher::create(app, std::move(*config), *data_dir, *clock, std::move(services));
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }

  // Lives until _exit: handle calls from other threads may still arrive.
  auto* output = new Output;
  auto* session = new Session(*started, app, *data_dir);
  app->set_observer([output, session](const launcher::AppCall& call) {
    output->line(call.json());
    session->count(call);
  });
  if (periodic) {
    auto checks = platform::start_named_thread(
        "update-checks", [launcher = *started] { launcher::periodic_update_check_thread(launcher); });
    if (!checks) {
      std::fprintf(stderr, "launcher: cannot start the update checks: %s\n", checks.error().text().c_str());
      return 1;
    }
    checks->detach();
  }

  std::string text;
  std::size_t number = 0;
  while (std::getline(std::cin, text)) {
    ++number;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto line = parse_line(text);
    if (!line) {
      std::fprintf(stderr, "tarvo-headless launcher: line %zu: %s\n", number, line.error().c_str());
      finish(2);
    }
    const OpResult result = line->operation->run(*session, line->args);
    // What the operation set off on the publisher's thread (tray changes, coalesced progress)
    // is printed before its answer, so a script reads the lines in the order of their causes.
    session->launcher().publisher().flush();
    output->line(answer(line->operation->name, result));
  }
  // What the publisher's thread still holds is printed before the end.
  session->launcher().publisher().flush();
  finish(0);
}

constexpr std::string_view kSummary =
    "Starts the launcher without a window and runs the operations read from standard input, one JSON array per line.";

const Registration reg{Command{"launcher", kUsage, kSummary, run}};

}  // namespace

std::optional<std::string> OpArgs::optional_text(std::size_t i) const {
  if (const auto* text = std::get_if<std::string>(&values_.at(i))) return *text;
  return std::nullopt;
}

OperationRegistration::OperationRegistration(Operation operation) {
  const std::string_view name = operation.name;
  operations().emplace(name, std::move(operation));
}

const Operation* find_operation(std::string_view name) {
  const auto it = operations().find(name);
  return it == operations().end() ? nullptr : &it->second;
}

}  // namespace tarvo::headless
