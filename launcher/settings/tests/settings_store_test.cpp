// Changing settings: the one change rule (lock, file, download rate) and the settings page's
// patch with its clamping, its one refusal and the start-at-login switch.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "failing_calls.hpp"
#include "session_env.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/settings/settings_store.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;
using test::TempSession;

// Each test gets its own session folder with the settings file under data/ there; limiter_ is
// shared with every store, so tests can read the rate it was last given.
class SettingsChanges : public ::testing::Test {
 protected:
  fs::path file() const { return session_.dir() / "data" / "settings.json"; }
  // Built from load_settings, which drops the refused flag, so a store from here never moves a
  // damaged file aside; tests about that pass read_settings_file instead.
  SettingsStore open_store() { return SettingsStore(file(), load_settings(file()), limiter_); }
  // Parses the JSON as the settings page would send it; a parse failure is recorded and an empty
  // patch is applied instead, so the test goes on.
  std::expected<Settings, std::string> patch(SettingsStore& store, std::string_view json) {
    const auto parsed = core::json::parse<SettingsPatch>(json);
    EXPECT_TRUE(parsed.has_value()) << json;
    return apply_settings_patch(store, parsed.value_or(SettingsPatch{}));
  }

  TempSession session_;
  core::BandwidthLimiterPtr limiter_ = std::make_shared<core::BandwidthLimiter>();
};

// Opening the store writes nothing; the first change writes the whole file and creates the data
// folder.
TEST_F(SettingsChanges, NoFileUntilTheFirstChangeThenTheWholeFile) {
  SettingsStore store = open_store();
  EXPECT_FALSE(fs::exists(file()));
  const Settings after = store.change([](Settings& s) { s.games["mirandel"].install_dir = "/games/Mirandel"; });
  // GameSettings holds installDir, channel, pinnedBuild and movingFrom, with the last three still
  // empty.
  EXPECT_EQ(after.games.at("mirandel"), (GameSettings{"/games/Mirandel", {}, {}, {}}));
  EXPECT_EQ(store.snapshot(), after);
  EXPECT_EQ(load_settings(file()), after);
}

// Each refused text (a file cut short, stray bytes, zeros, an empty file, one over the read limit)
// stays untouched until the first change, which moves it aside and then writes the new settings.
TEST_F(SettingsChanges, ARefusedFileIsKeptAsideBeforeTheFirstSave) {
  const std::string games = R"({"games":{"mirandel":{"installDir":"/games/Mirandel"}}})";
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"cut", games.substr(0, games.size() - 9)},
      {"garbage", "\x89PNG\r\n garbage"},
      {"NUL bytes", std::string(64, '\0')},
      {"empty", ""},
      {"too large", games + std::string(core::kRecordFileLimit, ' ')},
  };
  // .damaged already holds an older copy, so keep_damaged_file finds that name taken and puts this
  // one at .damaged.2.
  const std::string older = file().string() + ".damaged";
  const std::string kept = file().string() + ".damaged.2";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(file(), c.text);
    test::write_file(older, "an older damaged file");
    // Removed each round so the next case again finds .damaged.2 free.
    fs::remove(kept);
    Capture capture;
    // read_settings_file, not load_settings, so the refused flag reaches the store.
    SettingsStore store(file(), read_settings_file(file()), limiter_);
    EXPECT_EQ(store.snapshot(), Settings{});
    EXPECT_EQ(test::read_file(file()), c.text) << "nothing is written before a change";

    store.change([](Settings& s) { s.language = "fr"; });
    // The older copy is not overwritten, because the rename refuses names already taken.
    EXPECT_EQ(test::read_file(kept), c.text);
    EXPECT_EQ(test::read_file(older), "an older damaged file");
    EXPECT_EQ(load_settings(file()).language, "fr");
    const auto warnings = capture.messages(Level::Warn);
    ASSERT_EQ(warnings.size(), 2u);  // the damaged file, then where it went
    EXPECT_EQ(warnings[1], "kept the unreadable " + file().string() + " as " + kept);

    // Only the file refused at start-up goes aside, and only once.
    store.change([](Settings& s) { s.language = "de"; });
    // keep_aside_ was cleared by the first save, so this one writes over settings.json without a
    // third warning.
    EXPECT_EQ(test::read_file(kept), c.text);
    EXPECT_EQ(capture.messages(Level::Warn).size(), 2u);
  }
}

// A refused file that cannot be kept aside (its rename fails: a full disk, EIO) is not saved
// over: the save answers the failure, the file stays as it was, and a later save keeps it aside.
TEST_F(SettingsChanges, ARefusedFileThatCannotBeKeptAsideIsNotSavedOver) {
  // The closing brace of the outer object is missing, so the file is refused.
  const std::string damaged = R"({"games":{"mirandel":{"installDir":"/games/Mirandel"}})";
  test::write_file(file(), damaged);
  for (const int error : {ENOSPC, EIO}) {
    SCOPED_TRACE(error);
    // In a child process, renameat2, link and linkat fail with the chosen error. rename_no_replace
    // hands that errno back; since it is neither EEXIST nor ENOENT, keep_damaged_file answers an
    // error and save_locked returns it before any write.
    const int answer = test::in_child_with_failing_calls({SYS_renameat2, SYS_link, SYS_linkat}, error, [&] {
      SettingsStore store(file(), read_settings_file(file()), limiter_);
      const auto saved = store.save_change([](Settings& s) { s.language = "de"; });
      return saved ? 1 : 0;
    });
    ASSERT_NE(answer, test::kFilterRefused) << "no seccomp filter here";
    // 0 is the child's answer for a save_change that came back with an error.
    EXPECT_EQ(answer, 0) << "the save answered ok";
    EXPECT_EQ(test::read_file(file()), damaged);
    EXPECT_FALSE(fs::exists(file().string() + ".damaged"));
  }
  // Back in this process nothing fails: a fresh store reads the same refused file, keeps it aside
  // on its save and then writes.
  SettingsStore store(file(), read_settings_file(file()), limiter_);
  const auto saved = store.save_change([](Settings& s) { s.language = "de"; });
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(test::read_file(file().string() + ".damaged"), damaged);
  EXPECT_EQ(load_settings(file()).language, "de");
}

// The file replaced, but the flush of its folder after the rename fails: the file holds the
// change and the next start follows it, so the running launcher takes it too and the change is
// answered as done, not as "Could not save the settings".
TEST_F(SettingsChanges, AChangeTheFileHoldsIsInForceWhenOnlyTheFolderFlushFails) {
  // A first, normal save, so the children below replace a file that already exists.
  SettingsStore(file(), load_settings(file()), limiter_).change([](Settings& s) { s.language = "fr"; });
  for (const int error : {EIO, ENOSPC, EROFS}) {
    SCOPED_TRACE(error);
    const std::string channel = "beta" + std::to_string(error);
    // Only opening the folder for its flush fails. The rename has already put the new file in
    // place, so write_settings reads it back equal to what it wrote, logs a warning and answers
    // success.
    const int answer = test::in_child_with_failing_calls({test::kOpenatFolder}, error, [&] {
      SettingsStore store(file(), read_settings_file(file()), limiter_);
      const auto saved = store.save_change([&](Settings& s) { s.games["mirandel"].channel = channel; });
      if (!saved) return 1;
      // 1 means the change was answered as not saved; 2 means it was saved but the running
      // settings did not take the new channel.
      return store.snapshot().games["mirandel"].channel == channel ? 0 : 2;
    });
    ASSERT_NE(answer, test::kFilterRefused) << "no seccomp filter here";
    EXPECT_EQ(answer, 0) << (answer == 1 ? "answered as not saved" : "the running settings kept the old channel");
    EXPECT_EQ(load_settings(file()).games["mirandel"].channel, channel) << "the file does not hold the change";
  }
}

// A folder at the path is not refused at load, since damaged_file_there is false for folders, so
// it is never moved aside. Each save fails, but folder_reported_ keeps the error to one line, and
// change keeps the new values in memory anyway.
TEST_F(SettingsChanges, AFolderAtTheFileIsReportedOnceAndNeverKeptAside) {
  fs::create_directories(file());
  Capture capture;
  SettingsStore store(file(), read_settings_file(file()), limiter_);
  for (const char* language : {"fr", "de", "it"}) store.change([&](Settings& s) { s.language = language; });
  EXPECT_EQ(store.snapshot().language, "it");
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_FALSE(fs::exists(file().string() + ".damaged"));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, Level::Error);
  EXPECT_EQ(lines[0].target, "tarvo_launcher::settings");
  EXPECT_EQ(lines[0].message, "could not save settings: " + file().string() +
                                  " is a folder; the settings are kept in memory until it is moved away");

  // Once the folder is gone, the next change saves everything kept meanwhile.
  fs::remove(file());
  // The successful save clears folder_reported_ and writes everything, including the language set
  // while the folder was there.
  store.change([](Settings& s) { s.connections = 4; });
  EXPECT_EQ(load_settings(file()).language, "it");
  EXPECT_EQ(capture.lines().size(), 1u);
}

// An empty patch still saves, because apply_settings_patch passes write_unchanged as true: unknown
// keys such as "retired" vanish and every key is written.
TEST_F(SettingsChanges, AnEmptyPatchRewritesTheFileAndAnswersTheSettings) {
  test::write_file(file(), R"({"language":"de","retired":[1,2]})");
  SettingsStore store = open_store();
  const auto answer = patch(store, "{}");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->language, "de");
  const std::string text = test::read_file(file());
  EXPECT_EQ(text.find("retired"), std::string::npos);
  // seenSeq is the last key, followed by the closing brace with no newline after it.
  EXPECT_NE(text.find("\n  \"seenSeq\": {}\n}"), std::string::npos) << text;
}

TEST_F(SettingsChanges, ConnectionsAreClampedOnlyWhenThePatchSetsThem) {
  test::write_file(file(), R"({"connections":1000})");
  SettingsStore store = open_store();
  // Loaded values outside 1..32 stay as they are while a patch leaves connections out or sets it
  // to null.
  EXPECT_EQ(patch(store, R"({"language":"fi"})")->connections, 1000u);
  EXPECT_EQ(patch(store, R"({"connections":null})")->connections, 1000u);
  // std::clamp to [1, 32]: 0 becomes 1, 33 and 40 become 32, and the u64 maximum also becomes 32.
  const std::pair<std::string_view, std::uint64_t> cases[] = {
      {R"({"connections":0})", 1}, {R"({"connections":1})", 1},   {R"({"connections":17})", 17},
      {R"({"connections":32})", 32}, {R"({"connections":33})", 32}, {R"({"connections":40})", 32},
      {R"({"connections":18446744073709551615})", 32},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(patch(store, json)->connections, want) << json;
    EXPECT_EQ(load_settings(file()).connections, want) << json;
  }
}

TEST_F(SettingsChanges, AnUnknownOnGameStartIsRefusedBeforeAnythingChanges) {
  test::write_file(file(), R"({"language":"fr"})");
  SettingsStore store = open_store();
  const Settings before = store.snapshot();
  // The first patch also sets startWithWindows, yet no autostart entry appears, because
  // onGameStart is checked before the entry is switched. The check is case-sensitive and also
  // refuses an empty value.
  for (const std::string_view json :
       {R"({"onGameStart":"sometimes","language":"de","connections":3,"startWithWindows":true})",
        R"({"onGameStart":"Tray"})", R"({"onGameStart":""})"}) {
    const auto answer = patch(store, json);
    ASSERT_FALSE(answer.has_value()) << json;
    EXPECT_EQ(answer.error(), "onGameStart must be tray, close or keep");
    EXPECT_EQ(store.snapshot(), before);
    // Byte for byte the same, because a refused patch does not save at all.
    EXPECT_EQ(test::read_file(file()), R"({"language":"fr"})");
    EXPECT_FALSE(fs::exists(session_.config() / "autostart"));
  }
  for (const std::string_view value : {"tray", "keep", "close"}) {
    const auto answer = patch(store, R"({"onGameStart":")" + std::string(value) + "\"}");
    ASSERT_TRUE(answer.has_value()) << value;
    EXPECT_EQ(answer->on_game_start, value);
  }
}

TEST_F(SettingsChanges, EveryPatchFieldIsStored) {
  SettingsStore store = open_store();
  // Unknown keys such as "other" are ignored; every known key lands both in memory and in the
  // file.
  const auto answer = patch(store, R"({"downloadLimitKbps":750,"connections":4,"onGameStart":"close",
                                      "closeToTray":false,"startWithWindows":true,"language":"ja","other":1})");
  ASSERT_TRUE(answer.has_value());
  Settings want;
  want.download_limit_kbps = 750;
  want.connections = 4;
  want.on_game_start = "close";
  want.close_to_tray = false;
  want.start_with_windows = true;
  want.language = "ja";
  EXPECT_EQ(*answer, want);
  EXPECT_EQ(load_settings(file()), want);
}

// The entry lives in the session's config/autostart folder and follows each switch.
TEST_F(SettingsChanges, StartAtLoginIsSwitchedAndTheChoiceStoredEvenWhenSwitchingFails) {
  SettingsStore store = open_store();
  const fs::path entry = session_.config() / "autostart" / "tarvo-launcher.desktop";
  EXPECT_TRUE(patch(store, R"({"startWithWindows":true})")->start_with_windows);
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_FALSE(patch(store, R"({"startWithWindows":false})")->start_with_windows);
  EXPECT_FALSE(fs::exists(entry));

  // A plain file named autostart stands where the folder must be, so switching fails. That is
  // logged as one warning, while the choice is still stored and answered.
  fs::remove_all(session_.config() / "autostart");
  test::write_file(session_.config() / "autostart", "in the way");
  Capture capture;
  EXPECT_TRUE(patch(store, R"({"startWithWindows":true})")->start_with_windows);
  EXPECT_TRUE(load_settings(file()).start_with_windows);
  EXPECT_EQ(capture.messages(Level::Warn).size(), 1u);
}

TEST_F(SettingsChanges, TheDownloadRateFollowsEveryChange) {
  test::write_file(file(), R"({"downloadLimitKbps":100})");
  SettingsStore store = open_store();
  // 100 kbps is applied at construction as 100 * 1024 = 102400 bytes.
  EXPECT_EQ(limiter_->rate(), 102400u);
  patch(store, R"({"downloadLimitKbps":0})");
  EXPECT_EQ(limiter_->rate(), 0u);
  // One past UINT64_MAX / 1024, so the rate saturates.
  patch(store, R"({"downloadLimitKbps":18014398509481984})");
  EXPECT_EQ(limiter_->rate(), UINT64_MAX);
  // Set again after changes that leave the limit alone, too.
  limiter_->set_rate(1);
  // apply_rate_locked runs after every change, so a rate set by hand is overwritten even when the
  // limit did not change.
  store.change([](Settings& s) { s.setup_done = true; });
  EXPECT_EQ(limiter_->rate(), UINT64_MAX);
}

// change ignores a failed save: the new value stays in memory and is answered, the file keeps the
// old value, and the error is logged once.
TEST_F(SettingsChanges, AFailedWriteKeepsTheOldFileAndTheNewValueInMemory) {
  SettingsStore store = open_store();
  store.change([](Settings& s) { s.language = "de"; });
  const std::string before = test::read_file(file());
  // The writer's temporary sibling cannot be created where a folder of that name stands.
  const fs::path blocker = file().string() + ".tmp" + std::to_string(::getpid());
  fs::create_directories(blocker / "x");
  Capture capture;
  const Settings after = store.change([](Settings& s) { s.language = "it"; });
  EXPECT_EQ(after.language, "it");
  EXPECT_EQ(store.snapshot().language, "it");
  EXPECT_EQ(test::read_file(file()), before);
  const auto errors = capture.messages(Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("could not save settings: could not create ")) << errors[0];
  EXPECT_EQ(capture.lines()[0].target, "tarvo_launcher::settings");

  fs::remove_all(blocker);
  // An edit that changes nothing still saves, writing what was kept in memory while the write was
  // blocked.
  store.change([](Settings&) {});
  EXPECT_EQ(load_settings(file()).language, "it");
}

// Four threads of ten changes each: the lock makes every increment count, giving 40, and the last
// file written matches the final snapshot.
TEST_F(SettingsChanges, ConcurrentChangesAreSerialisedAndTheFileMatchesTheLastOne) {
  SettingsStore store = open_store();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        store.change([t](Settings& s) {
          ++s.seen_seq["mirandel/live"];
          s.games["game-" + std::to_string(t)].channel = "beta";
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  const Settings final_settings = store.snapshot();
  EXPECT_EQ(final_settings.seen_seq.at("mirandel/live"), 40u);
  EXPECT_EQ(final_settings.games.size(), 4u);
  EXPECT_EQ(load_settings(file()), final_settings);
}

// null means the same as an absent key and unknown keys are skipped, but types are strict: a
// number inside a string or 1 for a boolean is refused, and a repeated key is refused even with
// the same value.
TEST(SettingsPatchReading, AbsentAndNullLeaveAFieldAloneAndTypesAreStrict) {
  const auto empty = core::json::parse<SettingsPatch>(
      R"({"downloadLimitKbps":null,"connections":null,"onGameStart":null,"closeToTray":null,
          "startWithWindows":null,"language":null,"unknown":{"x":[]}})");
  ASSERT_TRUE(empty.has_value()) << empty.error().text();
  EXPECT_EQ(*empty, SettingsPatch{});

  const std::pair<std::string_view, std::string_view> failures[] = {
      {R"({"connections":"8"})", "invalid type: string \"8\", expected u64 at line 1 column 18"},
      {R"({"closeToTray":1})", "invalid type: integer `1`, expected a boolean at line 1 column 16"},
      {R"({"downloadLimitKbps":2.5})", "invalid type: floating point `2.5`, expected u64 at line 1 column 24"},
      {R"({"language":"de","language":"de"})", "duplicate field `language` at line 1 column 27"},
  };
  for (const auto& [json, text] : failures) {
    const auto parsed = core::json::parse<SettingsPatch>(json);
    ASSERT_FALSE(parsed.has_value()) << json;
    EXPECT_EQ(parsed.error().text(), text);
  }
}

}  // namespace
}  // namespace tarvo::launcher
