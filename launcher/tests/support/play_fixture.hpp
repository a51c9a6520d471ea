#pragma once
// A launcher whose first game ("mirandel", channel "live", player log Palven/Mirandel) is a
// build packed with tarvo-fakegame as its launch executable, served over loopback HTTP, and
// installed in <data>/game; a temporary desktop session for the player-log folder; and a way to
// wait for the events the launcher sends from its own threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "apply_support.hpp"
#include "launcher_fixture.hpp"
#include "session_env.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/pack/build.hpp"
#include "tarvo/testing/fake_window_system.hpp"
#include "test_support.hpp"

namespace tarvo::test {

// Every emitted event with its payload, as they arrive from any thread.
class EventLog {
 public:
  explicit EventLog(launcher::RecordingApp& app);
  // The payload of the `n`-th emission (from 1) of `event`, waiting up to 30 s for it; none
  // when it did not come.
  std::optional<std::string> wait(const std::string& event, std::size_t n = 1);
  std::size_t count(const std::string& event) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Hands each opener its own forwarding view of one shared fake window system.
std::function<std::unique_ptr<platform::WindowSystem>()> windows_of(std::shared_ptr<platform::FakeWindowSystem> fake);

class PlayFixture {
 public:
  // Packs build "b1" (bin/game = tarvo-fakegame, launch args "-windowed") and publishes it on
  // "live"; nothing is installed yet and the launcher is not started.
  PlayFixture();
  // Waits (up to 30 s) for every thread the launcher started to end, so none outlives the
  // clock and folders it uses; stops listening to events and restores TARVO_FAKEGAME.
  ~PlayFixture();

  // Starts the launcher (fake windows, events logged, its threads counted).
  launcher::LauncherPtr start();
  // Installs `ref` with `files` into <data>/game, makes bin/game executable and chooses it.
  void install(const pack::ManifestRef& ref, const Files& files);
  void install() { install(v1, files); }
  // Packs another build of the same game.
  pack::ManifestRef build(const std::string& id, const Files& build_files);
  // Publishes `build_id` on "live" with `seq`; `edit` may mark it required or add maintenance.
  void publish(const std::string& build_id, std::uint64_t seq,
               const std::function<void(core::ChannelDoc&)>& edit = nullptr);
  // Writes the fake game's configuration (JSON text) and points TARVO_FAKEGAME at it.
  void game_does(const std::string& json);

  std::filesystem::path game_dir() const { return fixture.data() / "game"; }
  std::filesystem::path exe() const { return game_dir() / "bin" / "game"; }
  std::filesystem::path player_log() const { return session.config() / "Palven" / "Mirandel" / "Player.log"; }
  // The names of the watch threads play asked for (they are not run), in order.
  std::vector<std::string> watch_threads() const;
  // The records of runs.json.
  std::vector<launcher::RunRecord> runs() const { return launcher::load_runs(launcher->runs_dir); }

  TempSession session;
  TempDir server_dir;
  HttpServer http{server_dir.path()};
  pack::SigningKey key = pack::SigningKey::generate("server-key");
  LauncherFixture fixture;
  Files files;
  pack::ManifestRef v1;
  launcher::LauncherPtr launcher;
  std::unique_ptr<EventLog> events;
  std::shared_ptr<platform::FakeWindowSystem> windows = std::make_shared<platform::FakeWindowSystem>();

 private:
  std::shared_ptr<std::atomic<int>> threads_running_ = std::make_shared<std::atomic<int>>(0);
  TempDir game_config_dir_;
  std::optional<std::string> saved_fakegame_;
  mutable std::mutex watch_mutex_;
  std::vector<std::string> watch_threads_;
};

// What Play answered, as the tests compare it: the outcome's JSON, or "error: " and the sentence.
std::string outcome_text(const std::expected<launcher::PlayOutcome, std::string>& outcome);

// Plays the fixture's game and, when it started, waits until its end has been handled;
// `launched` counts the games started so far.
std::string play_and_wait(PlayFixture& g, std::size_t& launched);

}  // namespace tarvo::test
