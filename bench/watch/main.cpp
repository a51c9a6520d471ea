// What watching costs the launcher: four idle copies of the game, each with a visible window
// (the file-driven windows) and its own watch thread, watched for a minute on the real clock.
//
//   bench_watch [seconds=60] [copies=4]
//
// Prints the processor time the launcher process used while watching, per copy and per
// second, and how many times runs.json was written (seen through inotify: every save renames a
// new file into place). The watch thread writes the record at the window result, at each
// recorded hang and its end, at the capture and at the exit, never per sample, so idle copies
// give one write each for the window and one each at the end.
#include <fmt/format.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tarvo/launcher/play/copy_exit.hpp"
#include "tarvo/testing/file_window_system.hpp"
#include "tarvo/testing/no_pet_windows.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/launcher/play/watch.hpp"
#include "tarvo/pack/sign.hpp"
#include "tarvo/platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using std::chrono::milliseconds;

class NullApp final : public launcher::AppHandle {
 public:
  launcher::AppResult emit_all(std::string_view, std::string_view) override { return {}; }
  launcher::TrayIconPtr tray_by_id(std::string_view) override { return nullptr; }
  launcher::AppWindowPtr window(std::string_view) override { return nullptr; }
  launcher::PetWindowOps& pet_windows() override { return no_windows_; }
  void request_exit(int) override {}
  std::optional<std::string> pick_folder_blocking(const std::optional<std::string>&) override { return std::nullopt; }

 protected:
  launcher::AppResult opener_open_url(const std::string&) override { return {}; }
  launcher::AppResult opener_open_folder(const std::string&) override { return {}; }
  launcher::AppResult opener_show_file(const std::string&) override { return {}; }

 private:
  launcher::NoPetWindows no_windows_;
};

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One started copy and the part of the exit-waiting thread the watch thread relies on.
struct Copy {
  platform::SpawnedProcess child;
  launcher::CopyExitPtr exit = std::make_shared<launcher::CopyExit>();
  std::thread waiter;
};

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
  const int copies = argc > 2 ? std::atoi(argv[2]) : 4;
  const fs::path data = fs::temp_directory_path() / fmt::format("tarvo-bench-watch-{}", ::getpid());
  const fs::path windows = data / "windows";
  fs::create_directories(windows);
  fs::create_directories(data / "runs");
  std::ofstream(data / "fakegame.json") << R"({"exitAfterMs": 3600000})";

  launcher::LauncherConfig config;
  config.cdn = {(data / "server").string()};
  config.trusted_keys = {pack::SigningKey::generate("bench").trusted_key()};
  launcher::GameConfig game;
  game.id = "mirandel";
  game.name = "Mirandel";
  game.folder_name = "Mirandel";
  config.games = {game};
  launcher::LauncherServices services;
  services.open_windows = [windows] { return std::make_unique<launcher::FileWindowSystem>(windows); };
  auto started = launcher::Launcher::create(std::make_shared<NullApp>(), config, data, core::Clock::system(),
                                            std::move(services));
  if (!started) {
    fmt::print(stderr, "start-up failed: {}\n", started.error());
    return 1;
  }
  launcher::LauncherPtr l = *started;

  const int watch_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ::inotify_add_watch(watch_fd, (data / "runs").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  std::atomic<int> writes{0};
  std::atomic<bool> counting{true};
  std::thread counter([&] {
    alignas(inotify_event) char buffer[4096];
    while (counting.load()) {
      pollfd entry{watch_fd, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      const ssize_t n = ::read(watch_fd, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string_view(event->name) == "runs.json" && (event->mask & IN_MOVED_TO)) ++writes;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  });

  auto& processes = platform::ProcessOps::system();
  std::vector<Copy> running(static_cast<std::size_t>(copies));
  for (int i = 0; i < copies; ++i) {
    Copy& copy = running[static_cast<std::size_t>(i)];
    platform::SpawnRequest request{.argv = {TARVO_FAKEGAME_EXE}};
    request.env = {{"TARVO_FAKEGAME", (data / "fakegame.json").string()}};
    auto child = processes.spawn(request);
    if (!child) {
      fmt::print(stderr, "tarvo-fakegame did not start: {}\n", child.error().text());
      return 1;
    }
    copy.child = std::move(*child);
    const platform::ProcessId pid = copy.child.pid;
    std::ofstream(windows / fmt::format("{}.json", pid))
        << fmt::format(R"({{"windows":[{{"id":{},"visible":true,"owned":false,"rect":[0,0,800,600],"hung":false,"answersPing":true}}]}})",
                       pid);
    const std::string run_id = fmt::format("bench-{}", i);
    launcher::record_run_start(l->runs_dir, launcher::RunRecord{.id = run_id, .game_id = "mirandel", .window = 1, .pid = pid,
                                                                .previous_copy = "none"});
    copy.waiter = std::thread([&processes, &copy] {
      (void)processes.wait_exit(copy.child.pidfd.get(), std::nullopt, platform::Reap::no);
      if (const auto cpu = processes.cpu_time(copy.child.pid)) copy.exit->final_cpu_ms.store(cpu->count());
      copy.exit->exited.store(true, std::memory_order_release);
      (void)processes.wait_exit(copy.child.pidfd.get(), std::nullopt, platform::Reap::yes);
    });
  }
  // Only the watching counts from here: start-up, key making and the starts are behind us.
  const int writes_before = writes.load();
  const double cpu_before = process_cpu_seconds();
  for (int i = 0; i < copies; ++i) {
    Copy& copy = running[static_cast<std::size_t>(i)];
    launcher::spawn_watch_thread(l, fmt::format("bench-{}", i), copy.child.pid, false, copy.exit);
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu_watching = process_cpu_seconds() - cpu_before;

  for (Copy& copy : running) (void)processes.kill(copy.child.pidfd.get());
  for (Copy& copy : running) copy.waiter.join();
  // The watch threads notice the ends within a sample and write their closing fields.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  counting = false;
  counter.join();

  const auto runs = launcher::load_runs(l->runs_dir);
  std::size_t closed = 0;
  for (const auto& run : runs) closed += run.cpu_seconds.has_value() ? 1 : 0;
  fmt::print("watch: {} idle copies watched for {} s\n", copies, seconds);
  fmt::print("  launcher CPU per copy      {:8.1f} ms ({:.3f} ms per copy-second)\n", cpu_watching * 1000 / copies,
             cpu_watching * 1000 / copies / static_cast<double>(seconds));
  fmt::print("  runs.json writes           {:8d} ({} closed runs)\n", writes.load() - writes_before, closed);
  std::error_code ignored;
  fs::remove_all(data, ignored);
  return 0;
}
