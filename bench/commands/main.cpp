// Time each UI command holds the calling thread, through the whole dispatcher (lookup, argument
// decoding, body, JSON answer): bootstrap with one and with eight configured games,
// list_drives and update_settings (which rewrites settings.json each time); and the time
// dispatch takes to hand an async command (pick_folder, answered at once) to the pool, with the
// round trip to its answer.
//
//   bench_commands [calls=2000]
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "tarvo/launcher/commands/dispatcher.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/testing/recording_app.hpp"
#include "tarvo/pack/sign.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvo;
using namespace tarvo::launcher::commands;
using Clock = std::chrono::steady_clock;

// Holds the app a launcher was started with and the dispatcher that reaches it; both are shared
// pointers, so copying a Layer shares them rather than starting a second launcher.
struct Layer {
  std::shared_ptr<launcher::RecordingApp> app = std::make_shared<launcher::RecordingApp>();
  std::shared_ptr<Dispatcher> dispatcher;
};

// Starts a launcher in `data` with `games` entries game0, game1 and so on, each with name and
// folder name "Game i"; the two bootstrap rows differ only in this count.
Layer make_layer(const fs::path& data, std::size_t games) {
  launcher::LauncherConfig config;
  config.cdn = {(data / "server").string()};
  config.trusted_keys = {pack::SigningKey::generate("bench").trusted_key()};
  config.links = {{"discord", "https://discord.example/tarvo"}, {"site", "https://tarvo.example"}};
  for (std::size_t i = 0; i < games; ++i) {
    launcher::GameConfig game;
    game.id = fmt::format("game{}", i);
    game.name = fmt::format("Game {}", i);
    game.folder_name = game.name;
    config.games.push_back(game);
  }
  Layer layer;
  // The window name matches the third field of every Call sent below.
  layer.app->add_window("main", true);
  auto started = launcher::Launcher::create(layer.app, config, data);
  // A failed start-up ends the bench with status 1 before any row is printed.
  if (!started) {
    fmt::print(stderr, "start-up failed: {}\n", started.error());
    std::exit(1);
  }
  // set_launcher runs before the dispatcher is built, so the launcher is in place before any
  // command can be dispatched.
  auto shared = std::make_shared<SharedObjects>(layer.app);
  shared->set_launcher(*started);
  layer.dispatcher = std::make_shared<Dispatcher>(shared, std::make_shared<TaskPool>());
  return layer;
}

// Microseconds per dispatch of a UI command (answered inside dispatch).
double ui_micros(const Dispatcher& dispatcher, const std::string& name, const std::string& args, std::uint64_t calls) {
  // A refusal is only remembered: timing runs through every call, and the command's name is
  // reported once afterwards.
  bool failed = false;
  const auto begin = Clock::now();
  for (std::uint64_t i = 0; i < calls; ++i) {
    dispatcher.dispatch(Call{name, args, "main"}, [&failed](bool resolved, std::string) { failed = failed || !resolved; });
  }
  // Average per call: 50 ms over 2000 calls prints 25.00 µs.
  const double micros = std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / static_cast<double>(calls);
  if (failed) fmt::print(stderr, "{} was refused\n", name);
  return micros;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t calls = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  // The process id keeps two runs from sharing a scratch folder.
  const fs::path root = fs::temp_directory_path() / fmt::format("tarvo-bench-commands-{}", ::getpid());
  const Layer one = make_layer(root / "one", 1);
  const Layer eight = make_layer(root / "eight", 8);

  fmt::print("UI thread held per call ({} calls each)\n", calls);
  fmt::print("  bootstrap, 1 game    {:8.2f} µs\n", ui_micros(*one.dispatcher, "bootstrap", "{}", calls));
  fmt::print("  bootstrap, 8 games   {:8.2f} µs\n", ui_micros(*eight.dispatcher, "bootstrap", "{}", calls));
  fmt::print("  list_drives          {:8.2f} µs\n", ui_micros(*one.dispatcher, "list_drives", "{}", calls));
  fmt::print("  update_settings      {:8.2f} µs\n",
             ui_micros(*one.dispatcher, "update_settings", R"({"patch":{"connections":8,"closeToTray":true}})", calls));

  double dispatch_total = 0;
  double round_trip_total = 0;
  for (std::uint64_t i = 0; i < calls; ++i) {
    // A fresh promise each call, since a promise's value can be set only once.
    std::promise<void> answered;
    const auto begin = Clock::now();
    one.dispatcher->dispatch(Call{"pick_folder", "{}", "main"}, [&answered](bool, std::string) { answered.set_value(); });
    const auto dispatched = Clock::now();
    // Waiting keeps one call in flight at a time, and keeps `answered` alive until the callback
    // has set it.
    answered.get_future().wait();
    // The dispatch figure stops when dispatch returned and the round trip adds the wait, so the
    // round trip is never the smaller of the two.
    dispatch_total += std::chrono::duration<double, std::micro>(dispatched - begin).count();
    round_trip_total += std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
  }
  fmt::print("async dispatch (pick_folder)\n");
  fmt::print("  UI thread held       {:8.2f} µs\n", dispatch_total / static_cast<double>(calls));
  fmt::print("  round trip           {:8.2f} µs\n", round_trip_total / static_cast<double>(calls));
  std::error_code ignored;
  fs::remove_all(root, ignored);
  // _exit runs no destructors and flushes no stdio buffers, so output is flushed by hand here, and
  // the layers' launchers and pools are never torn down.
  std::fflush(stdout);
  ::_exit(0);
}
