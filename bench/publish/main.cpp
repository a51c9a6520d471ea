// Cost of one publication of a game whose view has everything: a running job with progress, an
// installed and a target build, maintenance, a notice, links from three sources and a cached
// look whose four images are all in the media cache (four lstat calls per view).
//
//   bench_publish [publications=200000]
//
// Prints the time per call of game_view, of serialising the view, and of publish_game when only
// the event goes out (same integer percent) and when the tooltip changes too (a new percent
// each time). The application handle does nothing, so the figures are the launcher's own.
//
// Then the progress path as a job's worker sees it: one thread calls job_progress_callback with
// a new whole percent each time, first against a desktop that answers at once, then against one
// whose tray answers each call after 1 ms (a UI thread with other work queued). Prints the cost
// per report on the worker, the events that reached the desktop (whole views as "game-changed",
// progress alone as "game-progress", and the bytes per event) and the tray calls
// (what the publisher's thread still held included), and the events per second over the run;
// last, reports 2 ms apart for two seconds, where the events per second show the coalescing (the
// cost per report there is timed around each call).
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "launcher_state.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/views/publisher.hpp"
#include "tarvo/launcher/views/publish.hpp"
#include "tarvo/pack/sign.hpp"
#include "tarvo/testing/no_pet_windows.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using Clock = std::chrono::steady_clock;

// How long each tray call takes to be answered; zero answers at once.
std::atomic<std::int64_t> g_tray_answer_us{0};
std::atomic<std::uint64_t> g_tray_calls{0};

void answer_tray() {
  g_tray_calls.fetch_add(1, std::memory_order_relaxed);
  const std::int64_t us = g_tray_answer_us.load(std::memory_order_relaxed);
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

class NullTray final : public launcher::TrayIcon {
 public:
  launcher::AppResult set_menu(const launcher::TrayMenu&) override {
    answer_tray();
    return {};
  }
  launcher::AppResult set_tooltip(std::string_view) override {
    answer_tray();
    return {};
  }
};

// A desktop that accepts everything and keeps nothing.
class NullApp final : public launcher::AppHandle {
 public:
  launcher::AppResult emit_all(std::string_view event, std::string_view payload) override {
    bytes.fetch_add(payload.size(), std::memory_order_relaxed);
    if (event == "game-changed") events.fetch_add(1, std::memory_order_relaxed);
    if (event == "game-progress") progress_events.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  launcher::TrayIconPtr tray_by_id(std::string_view) override {
    answer_tray();
    return tray_;
  }
  launcher::AppWindowPtr window(std::string_view) override { return nullptr; }
  launcher::PetWindowOps& pet_windows() override { return no_windows_; }
  void request_exit(int) override {}
  std::optional<std::string> pick_folder_blocking(const std::optional<std::string>&) override { return std::nullopt; }
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> events{0};
  std::atomic<std::uint64_t> progress_events{0};

 protected:
  launcher::AppResult opener_open_url(const std::string&) override { return {}; }
  launcher::AppResult opener_open_folder(const std::string&) override { return {}; }
  launcher::AppResult opener_show_file(const std::string&) override { return {}; }

 private:
  launcher::TrayIconPtr tray_ = std::make_shared<NullTray>();
  launcher::NoPetWindows no_windows_;
};

double ns_per_call(std::uint64_t calls, const std::function<void(std::uint64_t)>& body) {
  const auto begin = Clock::now();
  for (std::uint64_t i = 0; i < calls; ++i) body(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t calls = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000;
  const fs::path data = fs::temp_directory_path() / fmt::format("tarvo-bench-publish-{}", ::getpid());
  fs::create_directories(data / "media");

  launcher::LauncherConfig config;
  config.cdn = {(data / "server").string()};
  config.trusted_keys = {pack::SigningKey::generate("bench").trusted_key()};
  config.links = {{"discord", "https://discord.example/tarvo"}, {"site", "https://tarvo.example"}};
  launcher::GameConfig game;
  game.id = "mirandel";
  game.name = "Mirandel";
  game.tagline = "Sail the glass sea";
  game.folder_name = "Mirandel";
  game.links = {{"wiki", "https://wiki.example/mirandel"}, {"site", "https://mirandel.example"}};
  config.games = {game};

  auto app = std::make_shared<NullApp>();
  auto started = launcher::Launcher::create(app, config, data);
  if (!started) {
    fmt::print(stderr, "start-up failed: {}\n", started.error());
    return 1;
  }
  launcher::Launcher& l = **started;
  l.change_settings([](launcher::Settings& s) { s.games["mirandel"].install_dir = "/games/Mirandel"; });

  core::LauncherContent look;
  look.schema = 1;
  look.game_id = "mirandel";
  look.name = "Mirandel";
  look.studio = "Palvenstra";
  look.tagline = "Sail the glass sea";
  look.welcome_title = "Welcome back, captain";
  look.welcome_body = "The winter season has begun. New islands, new storms.";
  look.accent = "#3388cc";
  look.key_art_focus = "center";
  look.links = {{"store", "https://store.example/mirandel"}};
  const char* exts[] = {"png", "jpg", "webp", "gif"};
  std::optional<std::string>* refs[] = {&look.key_art, &look.logo, &look.rail_icon, &look.setup_art};
  for (int i = 0; i < 4; ++i) {
    const std::string name = std::string(64, static_cast<char>('a' + i)) + "." + exts[i];
    std::ofstream(data / "media" / name) << "image";
    *refs[i] = "resource/mirandel/media/" + name;
  }
  launcher::launcher_state(l).looks.looks.with([&](auto& table) { table["mirandel"] = look; });

  launcher::launcher_state(l).runtime.with([](launcher::RuntimeTable& table) {
    launcher::GameRuntime& r = table["mirandel"];
    core::ChannelDoc doc;
    doc.build = {"b42", "1.42.0", "Winter", {}, 40'000'000'000, 12'000'000'000, "2026-03-01T10:00:00Z"};
    doc.maintenance = core::Maintenance{"Servers restart at noon", "2026-03-15T12:00:00Z"};
    doc.notice = core::Notice{"info", "Double rewards this weekend", "https://tarvo.example/news"};
    r.target_doc = doc;
    r.installed = launcher::InstalledBuild{"b41", "1.41.3", 39'000'000'000};
    r.download_bytes = 2'500'000'000;
    r.job = core::JobKind::Update;
    r.job_control = launcher::JobControl();
    core::ProgressSnapshot p;
    p.job = core::JobKind::Update;
    p.phase = core::ProgressPhase::Downloading;
    p.percent = 12.5;
    p.bytes_per_second = 52'428'800.5;
    p.eta_seconds = 240;
    r.progress = p;
  });

  const launcher::GameView view = launcher::game_view(l, "mirandel");
  const std::string json = launcher::game_view_json(view);
  fmt::print("publish_game: {} publications of a {}-byte view\n", calls, json.size());
  fmt::print("  game_view            {:8.2f} µs\n", ns_per_call(calls, [&](std::uint64_t) {
               (void)launcher::game_view(l, "mirandel");
             }) / 1000);
  fmt::print("  serialise            {:8.2f} µs\n", ns_per_call(calls, [&](std::uint64_t) {
               (void)launcher::game_view_json(view);
             }) / 1000);
  fmt::print("  publish, same %      {:8.2f} µs\n", ns_per_call(calls, [&](std::uint64_t) {
               launcher::publish_game(l, "mirandel");
             }) / 1000);
  fmt::print("  publish, new %       {:8.2f} µs\n", ns_per_call(calls, [&](std::uint64_t i) {
               launcher::launcher_state(l).runtime.with([&](launcher::RuntimeTable& table) {
                 table["mirandel"].progress->percent = static_cast<double>(i % 100);
               });
               launcher::publish_game(l, "mirandel");
             }) / 1000);

  // The progress path: reports from a worker thread, each with a new whole percent.
  // `pause_us` between reports stands in for the engine's own pace (at most ten a second).
  const auto progress_run = [&](std::uint64_t reports, std::int64_t tray_answer_us, std::int64_t pause_us) {
    g_tray_answer_us = tray_answer_us;
    g_tray_calls = 0;
    const std::uint64_t events_before = app->events.load();
    const std::uint64_t progress_before = app->progress_events.load();
    const std::uint64_t bytes_before = app->bytes.load();
    core::ProgressSnapshot p = launcher::launcher_state(l).runtime.with([](const launcher::RuntimeTable& t) { return *t.at("mirandel").progress; });
    double seconds = 0;
    double in_calls = 0;  // paced runs: the time inside the calls only
    std::thread worker([&] {
      const auto begin = Clock::now();
      for (std::uint64_t i = 0; i < reports; ++i) {
        p.percent = static_cast<double>(i % 100) + 0.5;
        if (pause_us > 0) {
          const auto call = Clock::now();
          launcher::job_progress_callback(l, "mirandel", p);
          in_calls += std::chrono::duration<double>(Clock::now() - call).count();
          std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
        } else {
          launcher::job_progress_callback(l, "mirandel", p);
        }
      }
      seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    });
    worker.join();
    // What the publisher's thread still holds counts too, and so does the time it takes.
    const auto flush_begin = Clock::now();
    l.publisher().flush();
    const double flushing = std::chrono::duration<double>(Clock::now() - flush_begin).count();
    const std::uint64_t views = app->events.load() - events_before;
    const std::uint64_t small = app->progress_events.load() - progress_before;
    const std::uint64_t events = views + small;
    const double report_us = (pause_us > 0 ? in_calls : seconds) * 1e6;
    fmt::print("  {:6} reports, {:4} µs apart, desktop answers in {:4} µs: {:10.2f} µs per report, {:4} views + {:4} "
               "progress events, {:6.0f} bytes/event, {:7} tray calls, {:10.0f} events/s\n",
               reports, pause_us, tray_answer_us, report_us / static_cast<double>(reports), views, small,
               events ? static_cast<double>(app->bytes.load() - bytes_before) / static_cast<double>(events) : 0.0,
               g_tray_calls.load(), static_cast<double>(events) / (seconds + flushing));
  };
  fmt::print("progress path: job_progress_callback on a worker thread\n");
  progress_run(calls, 0, 0);
  progress_run(std::max<std::uint64_t>(calls / 100, 100), 1000, 0);
  progress_run(1000, 0, 2000);
  fs::remove_all(data);
  return app->bytes > 0 ? 0 : 1;
}
