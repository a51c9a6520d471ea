// The pet thread's ticks, driven one by one with a fake clock and scripted windows: waiting for
// the pet window, showing and hiding it after the main window, click-through over the pet's
// hit box and the cursor sent to the page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>

#include "fake_clock.hpp"
#include "fake_pet_windows.hpp"
#include "tarvo/launcher/pet/pet_thread.hpp"
#include "tarvo/testing/no_pet_windows.hpp"

namespace tarvo::launcher {
namespace {

using namespace std::chrono_literals;

class PetThread : public ::testing::Test {
 protected:
  PetThread() {
    main_ = &windows_.add("main", true);
    main_->position = {160, 90};
    pet_ = &windows_.add("pet", false);
  }

  void ticks(int n) {
    for (int i = 0; i < n; ++i) ticker_.tick();
  }
  // Brings the thread to a shown pet with its first layout made (the 8th hidden tick), logs cleared.
  void show_pet() {
    ticks(8);
    ASSERT_TRUE(pet_->visible);
    windows_.clear_logs();
  }
  std::vector<std::string> click_through_changes() const {
    std::vector<std::string> out;
    for (const std::string& c : windows_.changes)
      if (c.starts_with("pet click-through")) out.push_back(c);
    return out;
  }

  test::FakePetWindows windows_;
  test::FakePetWindows::Window* main_ = nullptr;
  test::FakePetWindows::Window* pet_ = nullptr;
  PetState state_;
  test::FakeClock clock_;
  std::atomic<std::uint8_t> applied_{0};
  PetTicker ticker_{windows_, state_, clock_, applied_};
};

TEST_F(PetThread, MissingPetWindowIsLookedForEvery333MsAndNothingIsSent) {
  windows_.windows.erase("pet");
  ticks(3);
  const std::vector<core::Clock::duration> sleeps{33ms, 300ms, 33ms, 300ms, 33ms, 300ms};
  EXPECT_EQ(clock_.sleeps(), sleeps);
  EXPECT_TRUE(windows_.questions.empty());
  EXPECT_TRUE(windows_.changes.empty());
  EXPECT_EQ(ticker_.hidden_ticks(), 0u);
}

TEST_F(PetThread, HiddenPetIsShownOnTheEighthHiddenTickAfterItsFirstLayout) {
  ticks(7);
  EXPECT_TRUE(windows_.changes.empty());
  EXPECT_EQ(ticker_.hidden_ticks(), 7u);
  ticks(1);
  const std::vector<std::string> expected{
      "pet position 160,0", "pet size 1280x190",
      R"(emit pet:layout {"width":1280.0,"height":190.0,"ground":90.0,"inside":false})",
      "pet show", "pet webview on", "emit pet:visible true"};
  EXPECT_EQ(windows_.changes, expected);
  EXPECT_EQ(applied_.load(), 2);
  EXPECT_EQ(clock_.elapsed(), 8 * 33ms);
}

TEST_F(PetThread, VisiblePetWithStaleByteIsShownAgainOnTheThirdTick) {
  pet_->visible = true;  // already matches the main window, but nothing was applied yet
  ticks(2);
  EXPECT_TRUE(windows_.emitted("pet:visible").empty());
  EXPECT_EQ(applied_.load(), 0);
  ticks(1);
  EXPECT_EQ(windows_.emitted("pet:visible"), std::vector<std::string>{"true"});
  EXPECT_EQ(windows_.emitted("pet:layout").size(), 1u);
  EXPECT_EQ(applied_.load(), 2);
}

TEST_F(PetThread, NoCursorAndNoClickThroughBeforeTheFirstLayout) {
  pet_->visible = true;
  windows_.cursor = std::pair{300.0, 40.0};
  ticks(2);  // no sync tick, so no layout either
  EXPECT_TRUE(windows_.changes.empty());
  EXPECT_EQ(ticker_.hidden_ticks(), 0u);
}

// Each question is a wake of the UI thread, thirty times a second while the pet is shown: a tick
// that does not synchronise asks only what it needs.
TEST_F(PetThread, QuietVisibleTickAsksTwoQuestionsAndChangesNothing) {
  windows_.cursor = std::pair{300.0, 40.0};
  show_pet();  // tick 8; tick 9 syncs
  ticks(2);
  ASSERT_EQ(windows_.emitted("pet:cursor"), std::vector<std::string>{"[140.0,40.0]"});
  windows_.clear_logs();
  ticks(1);  // tick 10
  const std::vector<std::string> questions{"pet visible", "cursor"};
  EXPECT_EQ(windows_.questions, questions);
  EXPECT_TRUE(windows_.changes.empty());
  // A synchronising tick looks again, since it may have hidden the pet.
  while ((ticker_.ticks() + 1) % kPetSyncEveryVisible != 0) ticks(1);
  windows_.clear_logs();
  ticks(1);
  const std::vector<std::string> synced{"pet visible", "main visible", "main minimized", "pet visible", "pet visible", "cursor"};
  EXPECT_EQ(windows_.questions, synced);
}

TEST_F(PetThread, ClickThroughFollowsTheHitBoxAndDragging) {
  show_pet();
  set_pet_hitbox(state_, 10, 20, 30, 40);
  struct Step {
    const char* name;
    double lx, ly;  // cursor in pet-window logical pixels (the strip's origin is (160, 0))
    std::optional<bool> dragging;
    std::vector<std::string> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Step steps[] = {
      {"left margin included", 6, 30, {}, {"pet click-through off"}},
      {"just left of it", 5.9, 30, {}, {"pet click-through on"}},
      {"right margin included", 44, 64, {}, {"pet click-through off"}},
      {"just right of it", 44.1, 64, {}, {"pet click-through on"}},
      {"below the bottom margin", 20, 64.1, {}, {}},
      {"top margin included", 20, 16, {}, {"pet click-through off"}},
      {"unchanged is not applied again", 21, 17, {}, {}},
      {"nan counts as outside", nan, 30, {}, {"pet click-through on"}},
      {"dragging: off anywhere", 500, 150, true, {"pet click-through off"}},
      {"dragging ends: the hit box rule again", 500, 150, false, {"pet click-through on"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.dragging) set_pet_dragging(state_, *s.dragging);
    windows_.cursor = std::pair{160 + s.lx, s.ly};
    windows_.clear_logs();
    ticks(1);
    EXPECT_EQ(click_through_changes(), s.expected);
  }
}

TEST_F(PetThread, NoHitBoxKeepsTheStripClickThrough) {
  show_pet();
  state_.with([](PetFields& f) { f.click_through = true; });  // as the window was created
  for (const auto& at : {std::pair{170.0, 30.0}, std::pair{900.0, 150.0}, std::pair{-5.0, -5.0}}) {
    windows_.cursor = at;
    ticks(1);
  }
  EXPECT_TRUE(click_through_changes().empty());
  EXPECT_EQ(windows_.emitted("pet:cursor").size(), 3u);
}

TEST_F(PetThread, CursorIsSentOnlyWhenAnAxisMovedMoreThanHalfAPixel) {
  main_->scale = 2.0;
  main_->position = {160, 500};  // strip at (160, 120)
  show_pet();
  windows_.cursor = std::pair{360.0, 220.0};
  ticks(1);
  EXPECT_EQ(windows_.emitted("pet:cursor"), std::vector<std::string>{"[100.0,50.0]"});
  windows_.clear_logs();
  windows_.cursor = std::pair{361.0, 220.0};  // 0.5 logical
  ticks(1);
  EXPECT_TRUE(windows_.emitted("pet:cursor").empty());
  windows_.cursor = std::pair{361.015625, 220.0};  // a little over 0.5 logical (0.5078125)
  ticks(1);
  EXPECT_EQ(windows_.emitted("pet:cursor"), std::vector<std::string>{"[100.5078125,50.0]"});
}

// A pet left alone is most of its life: after a second in which nothing changed around it the
// thread looks ten times a second, each look one question, and the first change brings back the
// fast pace after at most one slow tick.
TEST_F(PetThread, StillSurroundingsSlowTheTicksUntilTheFirstChange) {
  windows_.cursor = std::pair{300.0, 40.0};
  show_pet();
  ticks(1);  // the first cursor is a change
  ASSERT_EQ(windows_.emitted("pet:cursor").size(), 1u);
  ticks(static_cast<int>(kPetStillTicks) - 1);
  EXPECT_FALSE(ticker_.slow());
  ticks(1);
  ASSERT_TRUE(ticker_.slow());
  windows_.clear_logs();
  ticks(static_cast<int>(kPetSyncEverySlow));
  EXPECT_EQ(clock_.sleeps().back(), kPetStillTickPeriod);
  // One question a slow tick, and a synchronisation among them once a second in case a change
  // went untold.
  EXPECT_EQ(std::ranges::count(windows_.questions, "cursor"), static_cast<long>(kPetSyncEverySlow));
  EXPECT_EQ(std::ranges::count(windows_.questions, "main minimized"), 1);
  EXPECT_TRUE(windows_.changes.empty());

  struct Change {
    const char* name;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"the cursor moves", [&] { windows_.cursor = std::pair{310.0, 40.0}; }},
      {"a drag starts under a still cursor", [&] { set_pet_dragging(state_, true); }},
      {"the pet's hit box comes under the still cursor", [&] { set_pet_hitbox(state_, 130, 30, 20, 20); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    set_pet_dragging(state_, false);
    while (!ticker_.slow()) ticks(1);
    c.make();
    windows_.clear_logs();
    const std::size_t slept = clock_.sleeps().size();
    ticks(2);
    EXPECT_FALSE(windows_.changes.empty());
    const std::vector<core::Clock::duration> paces{kPetStillTickPeriod, kPetTickPeriod};
    const std::vector<core::Clock::duration> all = clock_.sleeps();
    EXPECT_EQ(std::vector(all.begin() + static_cast<long>(slept), all.end()), paces);
  }
  // A drag holds the fast pace while the cursor stays still.
  set_pet_dragging(state_, true);
  ticks(static_cast<int>(kPetStillTicks) * 2);
  EXPECT_FALSE(ticker_.slow());
}

// A minimised main window hides the slow-ticking pet at the next slow tick, as soon as at the
// fast pace.
TEST_F(PetThread, MinimisedDuringTheSlowPaceHidesThePetAtTheNextTick) {
  windows_.cursor = std::pair{300.0, 40.0};
  show_pet();
  while (!ticker_.slow()) ticks(1);
  // Off the once-a-second synchronisation, which would hide it without the change told.
  while ((ticker_.ticks() + 1) % kPetSyncEverySlow == 0) ticks(1);
  main_->minimized = true;
  state_.main_window_changed();
  windows_.clear_logs();
  ticks(1);
  const std::vector<std::string> hidden{"pet webview off", "pet hide", "emit pet:visible false"};
  EXPECT_EQ(windows_.changes, hidden);
}

// Whether the thread `tid` of this process sleeps in the kernel (the pet thread: on the main
// window's changes, the only wait of a tick with a fake clock and fake windows).
bool thread_sleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && (text[end + 2] == 'S' || text[end + 2] == 'D');
}

// One tick on a thread of its own, as the pet thread runs it.
struct TickThread {
  std::atomic<pid_t> tid{0};
  std::future<void> done;

  explicit TickThread(PetTicker& ticker)
      : done(std::async(std::launch::async, [this, &ticker] {
          tid = gettid();
          ticker.tick();
        })) {}
  // True once the tick sleeps; false when it ended instead, or after 10 s.
  bool sleeps() const {
    for (const auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      if (done.wait_for(1ms) == std::future_status::ready) return false;
      if (tid != 0 && thread_sleeps(tid)) return true;
    }
    return false;
  }
  bool ends() const { return done.wait_for(10s) == std::future_status::ready; }
};

// Minimised, the pet is hidden once; then the thread asks nothing more until the main window
// changes, and the tick after that change lays the pet out and shows it.
TEST_F(PetThread, MinimisedMainWindowLeavesThePetThreadAsleepUntilItChanges) {
  show_pet();  // tick 8
  main_->minimized = true;
  state_.main_window_changed();
  ticks(1);  // tick 9 syncs
  const std::vector<std::string> hidden{"pet webview off", "pet hide", "emit pet:visible false"};
  EXPECT_EQ(windows_.changes, hidden);
  EXPECT_EQ(applied_.load(), 1);
  ticks(7);
  windows_.clear_logs();

  {
    TickThread tick(ticker_);  // the 8th hidden tick syncs, finds nothing to do, and sleeps
    ASSERT_TRUE(tick.sleeps()) << "the hidden pet's thread went on ticking";
    // Taken after the sleeping thread let it go, so the fake windows are ours now.
    (void)state_.main_window_changes();
    main_->minimized = false;
    main_->position = {300, 400};  // restored somewhere else
    state_.main_window_changed();
    ASSERT_TRUE(tick.ends());
  }
  const std::vector<std::string> one_look{"pet visible", "main visible", "main minimized", "pet visible"};
  EXPECT_EQ(windows_.questions, one_look);
  EXPECT_TRUE(windows_.changes.empty());
  ticks(1);
  const std::vector<std::string> shown{
      "pet position 300,210", "pet size 1280x190",
      R"(emit pet:layout {"width":1280.0,"height":190.0,"ground":190.0,"inside":false})", "pet show", "pet webview on", "emit pet:visible true"};
  EXPECT_EQ(windows_.changes, shown);
  EXPECT_EQ(applied_.load(), 2);
}

// Brought back a few pixels from where it was minimised (the desktop's choice), the main window
// has not been moved by the player: the pet is shown there without pet:moved, and the next move
// is told from there.
TEST_F(PetThread, ARestoreElsewhereIsNotAMove) {
  show_pet();
  main_->minimized = true;
  state_.main_window_changed();
  ticks(1);
  ASSERT_FALSE(pet_->visible);
  main_->minimized = false;
  main_->position = {170, 100};
  state_.main_window_changed();
  ticks(8);
  ASSERT_TRUE(pet_->visible);
  EXPECT_TRUE(windows_.emitted("pet:moved").empty());
  main_->position = {175, 100};
  layout_pet_window(windows_, state_);
  EXPECT_EQ(windows_.emitted("pet:moved"), std::vector<std::string>{"[5.0,0.0]"});
}

// A restore that comes while the hidden tick looks at the windows is not slept through.
TEST_F(PetThread, ARestoreDuringTheHiddenLookIsNotSleptThrough) {
  show_pet();
  main_->minimized = true;
  state_.main_window_changed();
  ticks(8);  // hidden by tick 9, then 7 hidden ticks
  ASSERT_EQ(applied_.load(), 1);
  int pet_questions = 0;
  windows_.on_question = [&](const std::string& question) {
    // The sync's own look at the pet comes after it decided: still minimised.
    if (question == "pet visible" && ++pet_questions == 2) {
      main_->minimized = false;
      state_.main_window_changed();
    }
  };
  {
    TickThread tick(ticker_);
    if (!tick.ends()) {
      state_.main_window_changed();  // lets the sleeping tick go, so the test can end
      ASSERT_TRUE(tick.ends());
      FAIL() << "the tick slept through a restore made while it looked";
    }
  }
  windows_.on_question = nullptr;
  windows_.clear_logs();
  ticks(1);
  EXPECT_EQ(windows_.emitted("pet:visible"), std::vector<std::string>{"true"});
}

TEST_F(PetThread, FailedPetVisibilityQuestion) {
  struct Case {
    const char* name;
    bool main_visible;
    std::uint8_t applied_before;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"want shown: shows", true, 2, {"pet position 160,0", "pet size 1280x190", "pet show", "pet webview on", "emit pet:visible true"}},
      {"want hidden, already hidden: stops", false, 1, {}},
      {"want hidden, byte shown: hides", false, 2, {"pet webview off", "pet hide", "emit pet:visible false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PetState state;
    state.with([](PetFields& f) { f.layout = PetLayout{1, 190, 1, false}; });  // so a layout places
    main_->visible = c.main_visible;
    pet_->fail_visible = true;
    std::atomic<std::uint8_t> applied{c.applied_before};
    windows_.clear_logs();
    sync_pet_visibility(windows_, state, applied);
    std::vector<std::string> changes;
    for (const std::string& line : windows_.changes)
      if (!line.starts_with("emit pet:layout")) changes.push_back(line);
    EXPECT_EQ(changes, c.expected);
  }
}

}  // namespace
}  // namespace tarvo::launcher

namespace tarvo::launcher {
namespace {

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST(PetThreadStart, RunsOnItsOwnUnderItsName) {
  // Never joined: what it uses lives until the process ends.
  static auto* windows = new NoPetWindows();
  static auto* state = new PetState();
  ASSERT_TRUE(start_pet_thread(*windows, *state, core::Clock::system()));
  const auto names = thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "tarvo-pet"), names.end());
}

}  // namespace
}  // namespace tarvo::launcher
