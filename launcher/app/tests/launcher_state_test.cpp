// The Launcher's accessors and job control: what they answer for configured and unknown games,
// and which fields they read.
#include <gtest/gtest.h>

#include <string>

#include "launcher_state.hpp"
#include "launcher_fixture.hpp"
#include "tarvo/launcher/app/launcher.hpp"

namespace tarvo::launcher {
namespace {

using test::LauncherFixture;

void set_runtime(Launcher& launcher, std::string_view game, const std::function<void(GameRuntime&)>& edit) {
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) { edit(table[std::string(game)]); });
}

// Both entries share one id. default_channel and find_game_config both answer from the first of
// them, and an id with no entry gives "live" or an error naming the id.
TEST(LauncherAccessors, ConfiguredGamesAndUnknownIds) {
  std::vector<GameConfig> games = {test::game_config("mirandel"), test::game_config("mirandel")};
  games[0].default_channel = "stable";
  games[1].default_channel = "second";
  EXPECT_EQ(default_channel(games, "mirandel"), "stable") << "the first entry wins";
  EXPECT_EQ(default_channel(games, "ghost"), "live");
  const auto found = find_game_config(games, "mirandel");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, &games[0]);
  EXPECT_EQ(find_game_config(games, "ghost"), std::unexpected(std::string("unknown game 'ghost'")));
}

TEST(LauncherAccessors, SettingsReads) {
  LauncherFixture f;
  f.config.games[0].default_channel = "stable";
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  // With no saved settings there is no install folder, and the channel falls back to the
  // configured default, or to "live" for an unknown game.
  EXPECT_EQ(launcher->install_dir("mirandel"), std::nullopt);
  EXPECT_EQ(launcher->channel("mirandel"), "stable");
  EXPECT_EQ(launcher->channel("ghost"), "live");

  // settings() hands out a copy, so the edit below must not reach it.
  const Settings before = launcher->settings();
  launcher->change_settings([](Settings& s) {
    s.games["mirandel"].install_dir = "/games/Mirandel";
    s.games["mirandel"].pinned_build = "b7";
  });
  EXPECT_EQ(before, Settings{}) << "a copy handed out does not change";
  EXPECT_EQ(launcher->install_dir("mirandel"), std::filesystem::path("/games/Mirandel"));
  // The pin is saved for the game, but it only counts on a channel other than the configured
  // default "stable"; a game with no settings entry has no pin.
  EXPECT_EQ(launcher->pinned_build("mirandel", "stable"), std::nullopt) << "no pin on the default channel";
  EXPECT_EQ(launcher->pinned_build("mirandel", "qa"), "b7");
  EXPECT_EQ(launcher->pinned_build("solace", "qa"), std::nullopt);

  // Choosing the default channel explicitly reads the same as choosing none; any other channel
  // overrides it.
  launcher->change_settings([](Settings& s) { s.games["mirandel"].channel = "stable"; });
  EXPECT_EQ(launcher->channel("mirandel"), "stable");
  launcher->change_settings([](Settings& s) { s.games["mirandel"].channel = "qa"; });
  EXPECT_EQ(launcher->channel("mirandel"), "qa");
}

TEST(LauncherAccessors, RuntimeReads) {
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  // Unknown ids answer like idle games, with false, 0 and no path, rather than failing.
  EXPECT_FALSE(launcher->is_busy("mirandel"));
  EXPECT_FALSE(launcher->is_busy("ghost"));
  EXPECT_EQ(launcher->latest_install_bytes("mirandel"), 0u);
  EXPECT_EQ(launcher->latest_install_bytes("ghost"), 0u);
  EXPECT_EQ(launcher->latest_exe_path("mirandel"), std::nullopt);

  // Only playing_since or a running job marks a game busy.
  set_runtime(*launcher, "mirandel", [](GameRuntime& r) { r.exe_in_use = true; });
  EXPECT_FALSE(launcher->is_busy("mirandel")) << "a copy play did not start does not make the game busy";
  set_runtime(*launcher, "mirandel", [](GameRuntime& r) { r.playing_since = "2026-03-14T18:05:12Z"; });
  EXPECT_TRUE(launcher->is_busy("mirandel"));
  set_runtime(*launcher, "solace", [](GameRuntime& r) { r.job = core::JobKind::Repair; });
  EXPECT_TRUE(launcher->is_busy("solace"));

  // A successful check, then a failed one: the target document goes, the manifest stays.
  auto manifest = std::make_shared<core::Manifest>();
  manifest->launch.exe = "bin/Mirandel";
  set_runtime(*launcher, "mirandel", [&](GameRuntime& r) {
    // The byte count comes from target_doc's build.total_size, and the exe path from
    // target_manifest, so the two outlive each other independently.
    r.target_doc = core::ChannelDoc{};
    r.target_doc->build.total_size = 123456;
    r.target_manifest = core::ManifestPair{manifest, std::make_shared<const core::Bytes>()};
  });
  EXPECT_EQ(launcher->latest_install_bytes("mirandel"), 123456u);
  EXPECT_EQ(launcher->latest_exe_path("mirandel"), "bin/Mirandel");
  set_runtime(*launcher, "mirandel", [](GameRuntime& r) { r.target_doc.reset(); });
  EXPECT_EQ(launcher->latest_install_bytes("mirandel"), 0u);
  EXPECT_EQ(launcher->latest_exe_path("mirandel"), "bin/Mirandel");
}

// The copy shares the action and the stop flag with the original, so a request made through the
// const original is seen by the thread's copy.
TEST(JobControlTest, TheActionIsStoredBeforeTheFlagAndCopiesShareBoth) {
  const JobControl control;
  const JobControl thread_copy = control;
  EXPECT_EQ(thread_copy.action(), JobAction::Run);
  EXPECT_FALSE(thread_copy.stop_flag()->cancelled());
  control.request(JobAction::Pause);
  EXPECT_TRUE(thread_copy.stop_flag()->cancelled());
  EXPECT_EQ(thread_copy.action(), JobAction::Pause);
  control.request(JobAction::Cancel);
  EXPECT_EQ(thread_copy.action(), JobAction::Cancel);
  // A default-constructed JobControl starts with Run and a flag of its own.
  EXPECT_FALSE(JobControl().stop_flag()->cancelled()) << "a new job gets a new flag";
}

TEST(JobKindNames, JsonAndLogNames) {
  // Each kind has a lowercase name for JSON and a capitalised name for logs.
  const std::vector<std::tuple<JobKind, std::string, std::string>> names = {
      {JobKind::Install, "install", "Install"},
      {JobKind::Update, "update", "Update"},
      {JobKind::Repair, "repair", "Repair"},
      {JobKind::Move, "move", "Move"},
  };
  for (const auto& [kind, text, log] : names) {
    EXPECT_EQ(job_kind_text(kind), text);
    EXPECT_EQ(job_log_name(kind), log);
  }
}

}  // namespace
}  // namespace tarvo::launcher
