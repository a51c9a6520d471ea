// A game's view: its exact JSON form, the order in which its state is decided, the pinned build,
// links and branding rules, and the media URLs of cached images.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "launcher_state.hpp"
#include "launcher_fixture.hpp"
#include "tarvo/launcher/views/game_view.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using test::LauncherFixture;

// Builds a "live" channel document for "mirandel" with total_size 5000 and stored_size 3000. The
// view tests show installBytes taken from total_size, and a fresh install's downloadBytes taken
// from stored_size.
core::ChannelDoc channel_doc(std::string build_id, std::string version) {
  core::ChannelDoc doc;
  doc.schema = 1;
  doc.game_id = "mirandel";
  doc.channel = "live";
  doc.build.build_id = std::move(build_id);
  doc.build.version = std::move(version);
  // This reads the member, not the moved-from parameter, so version "1.2" gives the title "Title
  // 1.2".
  doc.build.title = "Title " + doc.build.version;
  doc.build.released_at = "2026-03-01T10:00:00Z";
  doc.build.total_size = 5000;
  doc.build.stored_size = 3000;
  return doc;
}

// Done and total bytes are fixed at 10 and 20 and the phase at Downloading, so only job and
// percent vary between cases; the JSON cases expect exactly these values.
core::ProgressSnapshot progress(core::JobKind job, double percent) {
  core::ProgressSnapshot p;
  p.job = job;
  p.phase = core::ProgressPhase::Downloading;
  p.percent = percent;
  p.done_bytes = 10;
  p.total_bytes = 20;
  return p;
}

// The message is fixed and the third field is true, which surfaces as "retryable":true. `offline`
// decides whether a check error yields the offline state or the error state.
UserError user_error(std::string code, bool offline) {
  return UserError{std::move(code), "Something failed.", true, offline};
}

// Edits one game's runtime entry inside the table's `with`, so each test changes runtime state
// through the same guarded access the launcher uses.
void set_runtime(Launcher& launcher, std::string_view game, const std::function<void(GameRuntime&)>& edit) {
  launcher_state(launcher).runtime.with([&](RuntimeTable& table) { edit(table[std::string(game)]); });
}

// Serializes a state on its own, so state cases compare a short string rather than the whole view.
std::string state_json(const GameState& state) { return core::json::to_compact(state); }

// With no runtime and no settings, every key is still written. Absent values are null, links are
// an empty object, and the state is checking.
TEST(GameViewJson, AnUncheckedGameHasEveryKeyAndNulls) {
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  EXPECT_EQ(game_view_json(game_view(*launcher, "mirandel")),
            R"({"id":"mirandel","name":"Game mirandel","tagline":"The tagline of mirandel","channel":"live",)"
            R"("pinnedBuild":null,"qaNewer":null,"installDir":null,"installed":null,"latest":null,)"
            R"("state":{"kind":"checking"},"maintenance":null,"notice":null,"links":{},)"
            R"("content":{"studio":"","hideStudio":false,"hideTagline":false,"keyArt":null,"keyArtFocus":null,)"
            R"("logo":null,"railIcon":null,"setupArt":null,"welcomeTitle":"","welcomeBody":"","accent":null},)"
            R"("extraGames":0,"moveNote":null})");
}

// downloadBytes in "latest" takes the runtime estimate of 700 rather than stored_size 3000, while
// installBytes keeps total_size 5000.
TEST(GameViewJson, AFullViewKeepsItsKeyOrderAndNestsInstalledBytes) {
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  launcher->change_settings([](Settings& s) { s.games["mirandel"].install_dir = "/games/Mirandel"; });
  set_runtime(*launcher, "mirandel", [](GameRuntime& r) {
    r.target_doc = channel_doc("b2", "1.2");
    r.target_doc->required = true;
    r.target_doc->notice = core::Notice{"info", "Hello", std::nullopt};
    r.installed = InstalledBuild{"b1", "1.1", 4000};
    r.download_bytes = 700;
    // Two entries here show up as "extraGames":2 in the JSON.
    r.extra_windows = {1, 2};
    r.untold_move_note = "They are still in /old: a.txt.";
  });
  EXPECT_EQ(game_view_json(game_view(*launcher, "mirandel")),
            R"({"id":"mirandel","name":"Game mirandel","tagline":"The tagline of mirandel","channel":"live",)"
            R"("pinnedBuild":null,"qaNewer":null,"installDir":"/games/Mirandel",)"
            R"("installed":{"buildId":"b1","version":"1.1","installedBytes":4000},)"
            R"("latest":{"buildId":"b2","version":"1.2","title":"Title 1.2","releasedAt":"2026-03-01T10:00:00Z",)"
            R"("required":true,"installBytes":5000,"downloadBytes":700},)"
            R"("state":{"kind":"updateAvailable","installedVersion":"1.1","latestVersion":"1.2","downloadBytes":700,)"
            R"("required":true},"maintenance":null,"notice":{"level":"info","message":"Hello","url":null},)"
            R"("links":{},"content":{"studio":"","hideStudio":false,"hideTagline":false,"keyArt":null,)"
            R"("keyArtFocus":null,"logo":null,"railIcon":null,"setupArt":null,"welcomeTitle":"","welcomeBody":"",)"
            R"("accent":null},"extraGames":2,"moveNote":"They are still in /old: a.txt."})");
}

TEST(GameViewJson, EveryStateVariant) {
  // A NaN percent and an infinite speed are both written as null, while an eta of 0 stays 0.
  // Compare no_eta below, whose unset eta is null and whose finite 12.5 and 1.5 pass through.
  core::ProgressSnapshot full = progress(core::JobKind::Repair, std::numeric_limits<double>::quiet_NaN());
  full.bytes_per_second = std::numeric_limits<double>::infinity();
  full.eta_seconds = 0;
  core::ProgressSnapshot no_eta = progress(core::JobKind::Update, 12.5);
  no_eta.bytes_per_second = 1.5;

  // One case per state variant, checked against its exact JSON. An Error built without a job
  // writes "job":null.
  const std::vector<std::pair<GameState, std::string>> cases = {
      {state::Checking{}, R"({"kind":"checking"})"},
      {state::NotInstalled{"1.2", 5000, 3000},
       R"({"kind":"notInstalled","latestVersion":"1.2","installBytes":5000,"downloadBytes":3000})"},
      {state::UpdateAvailable{"1.1", "1.2", 700, false},
       R"({"kind":"updateAvailable","installedVersion":"1.1","latestVersion":"1.2","downloadBytes":700,"required":false})"},
      {state::Ready{"1.2"}, R"({"kind":"ready","installedVersion":"1.2"})"},
      {state::Working{core::JobKind::Install, std::nullopt}, R"({"kind":"working","job":"install","progress":null})"},
      {state::Working{core::JobKind::Repair, full},
       R"({"kind":"working","job":"repair","progress":{"job":"repair","phase":"downloading","percent":null,)"
       R"("doneBytes":10,"totalBytes":20,"downloadDone":0,"downloadTotal":0,"localDone":0,"localTotal":0,)"
       R"("checkDone":0,"checkTotal":0,"filesDone":0,"filesTotal":0,"bytesPerSecond":null,"etaSeconds":0}})"},
      {state::Paused{core::JobKind::Update, no_eta},
       R"({"kind":"paused","job":"update","progress":{"job":"update","phase":"downloading","percent":12.5,)"
       R"("doneBytes":10,"totalBytes":20,"downloadDone":0,"downloadTotal":0,"localDone":0,"localTotal":0,)"
       R"("checkDone":0,"checkTotal":0,"filesDone":0,"filesTotal":0,"bytesPerSecond":1.5,"etaSeconds":null}})"},
      {state::Playing{""}, R"({"kind":"playing","startedAt":""})"},
      {state::Maintenance{"Back soon", std::nullopt, std::nullopt},
       R"({"kind":"maintenance","message":"Back soon","endsAt":null,"installedVersion":null})"},
      {state::Offline{"1.1"}, R"({"kind":"offline","installedVersion":"1.1"})"},
      {state::Error{"Bad.", "signature", false}, R"({"kind":"error","message":"Bad.","code":"signature","retryable":false,"job":null})"},
  };
  for (const auto& [state, json] : cases) EXPECT_EQ(state_json(state), json);
}

// The cases run in rule order. Several also set conditions that belong to later rules, so the
// expected state shows which rule wins. For example, the first case sets a job error, a play start
// and a running executable, yet shows working.
TEST(GameViewState, TheFirstRuleThatAppliesWins) {
  struct Case {
    std::string name;
    std::function<void(GameRuntime&)> runtime;
    std::string state;
  };
  const auto installed = [](GameRuntime& r) { r.installed = InstalledBuild{"b1", "1.1", 4000}; };
  const std::vector<Case> cases = {
      {"a job hides everything",
       [](GameRuntime& r) {
         // A running job outranks every other field set below.
         r.job = core::JobKind::Install;
         r.job_error = user_error("io", false);
         r.playing_since = "2026-03-14T18:05:12Z";
         // With no play start time, a running executable still yields playing, with an empty
         // startedAt (next case).
         r.exe_in_use = true;
       },
       R"({"kind":"working","job":"install","progress":null})"},
      {"a copy play started", [](GameRuntime& r) { r.playing_since = "2026-03-14T18:05:12Z"; },
       R"({"kind":"playing","startedAt":"2026-03-14T18:05:12Z"})"},
      {"a copy found running", [](GameRuntime& r) { r.exe_in_use = true; r.job_error = user_error("io", false); },
       R"({"kind":"playing","startedAt":""})"},
      {"a job error beats an interrupted job, a failed check and maintenance",
       [](GameRuntime& r) {
         // The third field is false here, so the error state shows "retryable":false. It wins over
         // the interrupted job, the failed check and maintenance.
         r.job_error = UserError{"diskSpace", "Not enough disk space.", false, false};
         r.interrupted_job = core::JobKind::Update;
         r.check_error = user_error("network", true);
         r.target_doc = channel_doc("b2", "1.2");
         r.target_doc->maintenance = core::Maintenance{"Back soon", std::nullopt};
       },
       R"({"kind":"error","message":"Not enough disk space.","code":"diskSpace","retryable":false,"job":null})"},
      {"an interrupted job",
       [](GameRuntime& r) {
         // A check error also set here loses to the interrupted job, which shows as paused without
         // progress.
         r.interrupted_job = core::JobKind::Update;
         r.check_error = user_error("network", true);
       },
       R"({"kind":"paused","job":"update","progress":null})"},
      {"no check yet", [](GameRuntime&) {}, R"({"kind":"checking"})"},
      {"offline with an install",
       [&](GameRuntime& r) {
         installed(r);
         // A network error flagged offline, with a build installed, gives offline with that
         // build's version. Without an install the version is null.
         r.check_error = user_error("network", true);
       },
       R"({"kind":"offline","installedVersion":"1.1"})"},
      {"offline without an install", [](GameRuntime& r) { r.check_error = user_error("network", true); },
       R"({"kind":"offline","installedVersion":null})"},
      {"a failed check that is not offline", [](GameRuntime& r) { r.check_error = user_error("signature", false); },
       R"({"kind":"error","message":"Something failed.","code":"signature","retryable":true,"job":null})"},
      {"maintenance",
       [&](GameRuntime& r) {
         installed(r);
         r.target_doc = channel_doc("b2", "1.2");
         // Maintenance takes its message and end time from the target document and the installed
         // version from the runtime.
         r.target_doc->maintenance = core::Maintenance{"Back soon", "2026-03-15T00:00:00Z"};
       },
       R"({"kind":"maintenance","message":"Back soon","endsAt":"2026-03-15T00:00:00Z","installedVersion":"1.1"})"},
      {"not installed: the full stored size even with an estimate",
       [](GameRuntime& r) {
         // Not installed reports the full stored size of 3000 even though an estimate of 700 is
         // set. The estimate only counts for updates.
         r.target_doc = channel_doc("b2", "1.2");
         r.download_bytes = 700;
       },
       R"({"kind":"notInstalled","latestVersion":"1.2","installBytes":5000,"downloadBytes":3000})"},
      {"an update with an estimate",
       [&](GameRuntime& r) {
         installed(r);
         r.target_doc = channel_doc("b2", "1.2");
         r.download_bytes = 700;
       },
       R"({"kind":"updateAvailable","installedVersion":"1.1","latestVersion":"1.2","downloadBytes":700,"required":false})"},
      {"an update without an estimate",
       [&](GameRuntime& r) {
         installed(r);
         // With no estimate, an update falls back to stored_size, 3000.
         r.target_doc = channel_doc("b2", "1.2");
       },
       R"({"kind":"updateAvailable","installedVersion":"1.1","latestVersion":"1.2","downloadBytes":3000,"required":false})"},
      {"ready",
       [&](GameRuntime& r) {
         installed(r);
         // The target's build id equals the installed build id "b1", so there is nothing to
         // update.
         r.target_doc = channel_doc("b1", "1.1");
       },
       R"({"kind":"ready","installedVersion":"1.1"})"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh launcher, so runtime fields set by one case never leak into the next.
    LauncherFixture f;
    const LauncherPtr launcher = f.start();
    ASSERT_TRUE(launcher);
    set_runtime(*launcher, "mirandel", c.runtime);
    EXPECT_EQ(state_json(game_view(*launcher, "mirandel").state), c.state) << c.name;
  }
}

// For an id with no configured game, the name falls back to the id and the tagline is empty. The
// channel comes from settings when set ("beta") and is "live" otherwise, as "other" shows.
TEST(GameView, AnUnknownIdGetsAPlaceholder) {
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  launcher->change_settings([](Settings& s) { s.games["ghost"].channel = "beta"; });
  const GameView view = game_view(*launcher, "ghost");
  EXPECT_EQ(view.id, "ghost");
  EXPECT_EQ(view.name, "ghost");
  EXPECT_EQ(view.tagline, "");
  EXPECT_EQ(view.channel, "beta");
  EXPECT_EQ(state_kind(view.state), "checking");
  EXPECT_EQ(game_view(*launcher, "other").channel, "live");
}

// A pin shows only on a non-default channel whose checked target is the pinned build. qa_newer
// shows only when the channel's current build differs from that target.
TEST(GameView, PinnedBuildOnlyWhileItIsTheTargetAndQaNewerOnlyWhenTheChannelMovedOn) {
  struct Case {
    std::string name;
    std::string channel;
    std::string target;
    std::string channel_build;
    std::optional<std::string> pinned;
    std::optional<std::string> qa_newer;
  };
  const std::vector<Case> cases = {
      {"pin is the target, channel moved on", "qa", "b2", "b3", "b2", "b3"},
      {"pin is the target and the channel's build", "qa", "b2", "b2", "b2", std::nullopt},
      {"the check resolved another build", "qa", "b3", "b3", std::nullopt, std::nullopt},
      {"the default channel shows no pin", "live", "b2", "b3", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    LauncherFixture f;
    const LauncherPtr launcher = f.start();
    ASSERT_TRUE(launcher);
    launcher->change_settings([&](Settings& s) {
      s.games["mirandel"].channel = c.channel;
      s.games["mirandel"].pinned_build = "b2";
    });
    set_runtime(*launcher, "mirandel", [&](GameRuntime& r) {
      r.target_doc = channel_doc(c.target, "1." + c.target);
      r.channel_build = channel_doc(c.channel_build, "1." + c.channel_build).build;
    });
    const GameView view = game_view(*launcher, "mirandel");
    EXPECT_EQ(view.pinned_build, c.pinned) << c.name;
    // Reduces qa_newer to its build id so it compares against the expected optional string.
    EXPECT_EQ(view.qa_newer ? std::optional(view.qa_newer->build_id) : std::nullopt, c.qa_newer) << c.name;
    if (view.qa_newer) {
      EXPECT_EQ(*view.qa_newer, (NewerBuildView{"b3", "1.b3", "Title 1.b3", "2026-03-01T10:00:00Z"}));
    }
  }

  // No check yet: a stored pin is not shown.
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  launcher->change_settings([](Settings& s) {
    s.games["mirandel"].channel = "qa";
    s.games["mirandel"].pinned_build = "b2";
  });
  // Without a target document from a check, the stored pin "b2" stays hidden.
  EXPECT_EQ(game_view(*launcher, "mirandel").pinned_build, std::nullopt);
}

// Later sources override earlier ones per key: global, then game, then look. An empty value drops
// the key. "c" is empty at the game level, and "e" has a global value but is emptied by the look,
// so both are removed rather than falling back.
TEST(GameView, LinksMergeGlobalThenGameThenLookAndDropEmptyValues) {
  LauncherFixture f;
  f.config.links = {{"a", "https://global/a"}, {"b", "https://global/b"}, {"e", "https://global/e"}};
  f.config.games[0].links = {{"b", "https://game/b"}, {"c", ""}, {"d", "https://game/d"}};
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  core::LauncherContent look = LauncherFixture::sample_look("mirandel");
  look.links = {{"a", "https://look/a"}, {"e", ""}};
  launcher_state(*launcher).looks.looks.with([&](auto& table) { table["mirandel"] = look; });
  const std::map<std::string, std::string> expected = {
      {"a", "https://look/a"}, {"b", "https://game/b"}, {"d", "https://game/d"}};
  EXPECT_EQ(game_view(*launcher, "mirandel").links, expected);
  // The second game has no game links and no look, so it gets the global links unchanged.
  EXPECT_EQ(game_view(*launcher, "solace").links,
            (std::map<std::string, std::string>{
                {"a", "https://global/a"}, {"b", "https://global/b"}, {"e", "https://global/e"}}));
}

// Look texts replace the configured name and tagline only when they are not blank. Non-blank texts
// are shown untrimmed.
TEST(GameView, NameAndTaglineFromTheLook) {
  struct Case {
    std::string name;
    std::string look_name;
    std::string look_tagline;
    bool hide_tagline;
    std::string shown_name;
    std::string shown_tagline;
  };
  const std::vector<Case> cases = {
      {"the look's texts", "Mirandel", "Sail on", false, "Mirandel", "Sail on"},
      {"blank texts keep the configured ones", " \t\u3000\u00a0", "\u2003", false, "Game mirandel",
       "The tagline of mirandel"},
      {"texts are shown unchanged", " Mirandel ", " x", false, " Mirandel ", " x"},
      {"overlong forms of a space are no white space", "\xC0\xA0", "\xE0\x80\xA0", false, "\xC0\xA0",
       "\xE0\x80\xA0"},
      {"hideTagline empties the tagline", "Mirandel", "Sail on", true, "Mirandel", ""},
      {"hideTagline also hides the configured tagline", "", "", true, "Game mirandel", ""},
  };
  for (const Case& c : cases) {
    LauncherFixture f;
    const LauncherPtr launcher = f.start();
    ASSERT_TRUE(launcher);
    core::LauncherContent look = LauncherFixture::sample_look("mirandel");
    look.name = c.look_name;
    look.tagline = c.look_tagline;
    look.hide_tagline = c.hide_tagline;
    launcher_state(*launcher).looks.looks.with([&](auto& table) { table["mirandel"] = look; });
    const GameView view = game_view(*launcher, "mirandel");
    EXPECT_EQ(view.name, c.shown_name) << c.name;
    EXPECT_EQ(view.tagline, c.shown_tagline) << c.name;
    // The content flag mirrors the look's hide_tagline in every case.
    EXPECT_TRUE(view.content.hide_tagline == c.hide_tagline) << c.name;
  }
}

TEST(MediaUrl, OnlyThisGamesMediaFilesThatAreCachedAsRegularFiles) {
  LauncherFixture f;
  const LauncherPtr launcher = f.start();
  ASSERT_TRUE(launcher);
  // Sixty-four lowercase 'a' characters form a valid lowercase hex name.
  const std::string hex(64, 'a');
  const fs::path media = f.data() / "media";
  test::write_file(media / (hex + ".png"), "png");
  test::write_file(media / (hex + ".webp"), "webp");
  // A folder named like a cached image, used by the "a folder" case.
  fs::create_directories(media / (hex + ".gif"));
  // The link points to an existing regular file, yet the "a link" case expects no URL, so the link
  // itself is checked, not its target.
  fs::create_symlink(media / (hex + ".png"), media / (hex + ".jpg"));

  const std::string prefix = "resource/mirandel/media/";
  struct Case {
    std::string name;
    std::optional<std::string> reference;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {"a cached file", prefix + hex + ".png", "tarvo-media://localhost/" + hex + ".png"},
      {"no reference", std::nullopt, std::nullopt},
      {"another game's reference", "resource/solace/media/" + hex + ".png", std::nullopt},
      {"upper-case hex", prefix + std::string(64, 'A') + ".png", std::nullopt},
      {"another extension", prefix + hex + ".bmp", std::nullopt},
      {"an upper-case extension", prefix + hex + ".PNG", std::nullopt},
      {"a missing file", prefix + std::string(64, 'b') + ".png", std::nullopt},
      {"a link", prefix + hex + ".jpg", std::nullopt},
      {"a folder", prefix + hex + ".gif", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(media_url(launcher_state(*launcher).looks, "mirandel", c.reference), c.url) << c.name;

  // The view passes the look's four images through the same rule.
  core::LauncherContent look = LauncherFixture::sample_look("mirandel");
  // The look's images go through media_url. Key art and logo name cached files; the rail icon
  // names the symlink, so it comes out null.
  look.key_art = prefix + hex + ".png";
  look.logo = prefix + hex + ".webp";
  look.rail_icon = prefix + hex + ".jpg";
  look.key_art_focus = "top";
  look.accent = "#aabbcc";
  launcher_state(*launcher).looks.looks.with([&](auto& table) { table["mirandel"] = look; });
  const ContentView content = game_view(*launcher, "mirandel").content;
  EXPECT_EQ(content.key_art, "tarvo-media://localhost/" + hex + ".png");
  EXPECT_EQ(content.logo, "tarvo-media://localhost/" + hex + ".webp");
  // The link fails the rule above, so the rail icon has no URL.
  EXPECT_EQ(content.rail_icon, std::nullopt);
  // setup_art is not set by this test and comes out null.
  EXPECT_EQ(content.setup_art, std::nullopt);
  // Focus and accent are not media references and pass through unchanged.
  EXPECT_EQ(content.key_art_focus, "top");
  EXPECT_EQ(content.accent, "#aabbcc");
  EXPECT_EQ(content.studio, "Palvenstra");
}

}  // namespace
}  // namespace tarvo::launcher
