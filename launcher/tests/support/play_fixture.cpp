/*
 * Prepares play tests by packing a build that carries the fakegame binary and publishing a signed
 * channel document on a local HTTP server. After the launcher is created, its window and thread
 * services are replaced. EventLog records every emitted event under a mutex and lets tests block
 * on the n-th emission of an event. TARVO_FAKEGAME is process-wide, so game_does changes what
 * every later game copy does; the destructor restores it.
 */
#include "play_fixture.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "launcher_state.hpp"
#include "game_builds.hpp"
#include "tarvo/pack/sign.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::test {

namespace fs = std::filesystem;

namespace {

// One connection's view of the shared fake.
class ForwardingWindows final : public platform::WindowSystem {
 public:
  // Each forwarder holds a shared reference, so every opener reads and changes the same fake
  // state.
  explicit ForwardingWindows(std::shared_ptr<platform::FakeWindowSystem> fake) : fake_(std::move(fake)) {}
  std::vector<platform::WindowInfo> windows_of(platform::ProcessId pid) override { return fake_->windows_of(pid); }
  std::optional<platform::WindowId> foreground_window() override { return fake_->foreground_window(); }
  std::optional<platform::ProcessId> window_process(platform::WindowId w) override { return fake_->window_process(w); }
  bool bring_to_front(platform::WindowId w) override { return fake_->bring_to_front(w); }
  bool is_hung(platform::WindowId w) override { return fake_->is_hung(w); }
  bool ping(platform::WindowId w, std::chrono::milliseconds t) override { return fake_->ping(w, t); }
  bool exists(platform::WindowId w) override { return fake_->exists(w); }

 private:
  std::shared_ptr<platform::FakeWindowSystem> fake_;
};

}  // namespace

EventLog::EventLog(launcher::RecordingApp& app) {
  // Only Emit calls are kept, and notify_all wakes every waiter so each one rechecks its own
  // count.
  app.set_observer([this](const launcher::AppCall& call) {
    if (call.kind != launcher::AppCallKind::Emit) return;
    std::lock_guard lock(mutex_);
    events_.emplace_back(call.event, call.payload);
    changed_.notify_all();
  });
}

std::optional<std::string> EventLog::wait(const std::string& event, std::size_t n) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // The predicate recounts from the first event each time, so an emission made before wait was
  // called is still found. For example, with events a, b, a, wait("a", 2) returns the payload of
  // the third entry; after 30 s without a match, found stays none.
  changed_.wait_for(lock, std::chrono::seconds(30), [&] {
    std::size_t seen = 0;
    for (const auto& [name, payload] : events_) {
      if (name == event && ++seen == n) {
        found = payload;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::size_t EventLog::count(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::size_t seen = 0;
  for (const auto& entry : events_) seen += entry.first == event ? 1 : 0;
  return seen;
}

std::function<std::unique_ptr<platform::WindowSystem>()> windows_of(std::shared_ptr<platform::FakeWindowSystem> fake) {
  return [fake] { return std::make_unique<ForwardingWindows>(fake); };
}

PlayFixture::PlayFixture() {
  // The prior value is kept before game_does overwrites it.
  if (const char* value = std::getenv("TARVO_FAKEGAME")) saved_fakegame_ = value;
  files = {{"bin/game", read_file(TARVO_FAKEGAME_EXE)}, {"data/a.txt", "alpha"}};
  v1 = build("b1", files);
  publish("b1", 1);
  fixture.config.cdn = {http.url()};
  fixture.config.trusted_keys = {key.trusted_key()};
  // games[0] is "mirandel", the first game the launcher fixture configures.
  fixture.config.games[0].default_channel = "live";
  fixture.config.games[0].player_log = launcher::PlayerLog{"Palven", "Mirandel"};
  game_does("{}");
}

PlayFixture::~PlayFixture() {
  // Polls every 10 ms, up to 3000 times (about 30 s), for the count of running launcher threads to
  // reach zero.
  for (int i = 0; i < 3000 && threads_running_->load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(threads_running_->load(), 0) << "a thread of the launcher outlived the test";
  // The observer captures the EventLog, so it is cleared before the events member is destroyed.
  fixture.app->set_observer(nullptr);
  if (saved_fakegame_) setenv("TARVO_FAKEGAME", saved_fakegame_->c_str(), 1);
  else unsetenv("TARVO_FAKEGAME");
}

launcher::LauncherPtr PlayFixture::start() {
  launcher = fixture.start();
  if (!launcher) return nullptr;
  // Every window query of the launcher then lands on the shared fake.
  launcher_state(*launcher).services.open_windows = windows_of(windows);
  // The watch thread of a started copy is named here and not run: it would move the shared
  // fake clock on while the real game runs, and these tests time the run by that clock. The
  // watcher has tests of its own over a scripted clock. Every other thread is counted, so none
  // outlives the test.
  launcher_state(*launcher).services.start_thread =
      [this, running = threads_running_](std::string name,
                                         std::function<void()> body) -> std::expected<void, std::string> {
    if (name.starts_with("game-watch-")) {
      std::lock_guard lock(watch_mutex_);
      watch_threads_.push_back(std::move(name));
      return {};
    }
    // The count is raised before the thread starts, so the destructor cannot see zero while a
    // thread is starting, and is lowered again when starting fails.
    ++*running;
    // The thread holds its own shared_ptr to the counter, so its decrement stays valid even if the
    // fixture is gone first.
    auto started = launcher::start_named_thread(std::move(name), [running, body = std::move(body)] {
      body();
      --*running;
    });
    if (!started) --*running;
    return started;
  };
  // The log is created only now, so events emitted during create are not recorded.
  events = std::make_unique<EventLog>(*fixture.app);
  return launcher;
}

std::vector<std::string> PlayFixture::watch_threads() const {
  std::lock_guard lock(watch_mutex_);
  return watch_threads_;
}

pack::ManifestRef PlayFixture::build(const std::string& id, const Files& build_files) {
  pack::BuildSpec spec = build_spec(id, build_files);
  spec.exe = "bin/game";
  spec.args = {"-windowed"};
  spec.executables = {"bin/game"};
  return build_with(server_dir.path(), spec);
}

void PlayFixture::publish(const std::string& build_id, std::uint64_t seq,
                          const std::function<void(core::ChannelDoc&)>& edit) {
  const std::string platform(platform::platform_word());
  // Reads this platform's build entry back from server_dir, wraps it as sequence `seq` on "live",
  // lets `edit` change it and signs it with the server key; either ASSERT returns early on
  // failure.
  auto built = pack::channel_build_from_server(server_dir.path(), "mirandel", platform, build_id);
  ASSERT_TRUE(built) << built.error().display();
  core::ChannelDoc doc;
  doc.schema = core::kChannelSchema;
  doc.game_id = "mirandel";
  doc.channel = "live";
  doc.seq = seq;
  doc.updated_at = "2026-01-01T00:00:00Z";
  doc.build = std::move(*built);
  if (edit) edit(doc);
  ASSERT_TRUE(pack::write_channel_doc(server_dir.path(), platform, key, doc));
}

void PlayFixture::install(const pack::ManifestRef& ref, const Files& build_files) {
  install_build(game_dir(), ref, build_files);
  // owner_all replaces the file's permission bits, leaving it runnable by its owner only.
  fs::permissions(exe(), fs::perms::owner_all);
  launcher->change_settings([&](launcher::Settings& s) { s.games["mirandel"].install_dir = game_dir().string(); });
}

void PlayFixture::game_does(const std::string& json) {
  const fs::path file = game_config_dir_.path() / "fakegame.json";
  write_file(file, json);
  setenv("TARVO_FAKEGAME", file.c_str(), 1);
}

std::string outcome_text(const std::expected<launcher::PlayOutcome, std::string>& outcome) {
  return outcome ? launcher::play_outcome_json(*outcome) : "error: " + outcome.error();
}

std::string play_and_wait(PlayFixture& g, std::size_t& launched) {
  const auto outcome = launcher::play(*g.launcher, "mirandel");
  // `launched` is raised before waiting, so the n-th launch waits for the n-th game-exited event
  // and an earlier exit cannot satisfy it; outcomes other than Launched do not wait.
  if (outcome && outcome->kind == launcher::PlayOutcome::Kind::Launched) {
    EXPECT_TRUE(g.events->wait("game-exited", ++launched)) << "the game's end was never announced";
  }
  return outcome_text(outcome);
}

}  // namespace tarvo::test
