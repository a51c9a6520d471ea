// Progress of an update: the percentage of each phase, the speed window, the time left and
// when the observer hears about it.
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "fake_clock.hpp"
#include "tarvo/core/progress.hpp"

namespace tarvo::core {
namespace {

using std::chrono::milliseconds;
using test::FakeClock;
using C = ProgressCounter;
using P = ProgressPhase;

struct Counters {
  std::int64_t download_done = 0;
  std::uint64_t download_total = 0;
  std::uint64_t local_done = 0;
  std::uint64_t local_total = 0;
  std::uint64_t check_done = 0;
  std::uint64_t check_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
};

void store_all(ProgressState& s, const Counters& c) {
  progress_store(s, C::DownloadDone, static_cast<std::uint64_t>(c.download_done));
  progress_store(s, C::DownloadTotal, c.download_total);
  progress_store(s, C::LocalDone, c.local_done);
  progress_store(s, C::LocalTotal, c.local_total);
  progress_store(s, C::CheckDone, c.check_done);
  progress_store(s, C::CheckTotal, c.check_total);
  progress_store(s, C::FilesDone, c.files_done);
  progress_store(s, C::FilesTotal, c.files_total);
}

// One snapshot per step: the clock moves on, the measured counter takes the value, a snapshot is
// taken (and with it a sample of the speed window).
struct Step {
  int after_ms;
  std::int64_t value;
};

TEST(ProgressSnapshot, PercentSpeedAndTimeLeft) {
  struct Case {
    const char* name;
    P phase;
    Counters counters;
    C measured;  // the counter the steps set
    std::vector<Step> steps;
    double percent;
    std::uint64_t done;
    std::uint64_t total;
    double speed;
    std::optional<std::uint64_t> eta;
  };
  constexpr auto kDl = C::DownloadDone;
  const Counters downloading{0, 10000, 0, 0, 0, 0, 0, 0};
  const Case cases[] = {
      // percent and the measured pair, per phase
      {"preparing measures nothing", P::Preparing, {5, 10, 1, 2, 3, 4, 1, 2}, kDl, {{0, 5}}, 0, 0, 0, 0, std::nullopt},
      {"verifying", P::Verifying, {0, 0, 0, 0, 250, 1000}, C::CheckDone, {{0, 250}}, 25, 250, 1000, 0, std::nullopt},
      {"verifying nothing", P::Verifying, {0, 0, 0, 0, 7, 0}, C::CheckDone, {{0, 7}}, 0, 7, 0, 0, std::nullopt},
      {"verifying past the total", P::Verifying, {0, 0, 0, 0, 1500, 1000}, C::CheckDone, {{0, 1500}}, 100, 1500,
       1000, 0, std::nullopt},
      {"local bytes weigh an eighth", P::Downloading, {400000000, 800000000, 0, 800000000}, kDl, {{0, 400000000}},
       400000000.0 / 900000000.0 * 100, 400000000, 800000000, 0, std::nullopt},
      {"applying with nothing to apply", P::Applying, {}, C::LocalDone, {{0, 0}}, 0, 0, 0, 0, std::nullopt},
      {"applying from local files only", P::Applying, {0, 0, 500, 1000}, C::LocalDone, {{0, 500}}, 50, 500, 1000, 0,
       std::nullopt},
      {"given-back bytes below zero count as none", P::Downloading, downloading, kDl, {{0, -300}}, 0, 0, 10000, 0,
       std::nullopt},
      {"downloaded past the total", P::Downloading, downloading, kDl, {{0, 20000}}, 100, 20000, 10000, 0,
       std::nullopt},
      {"finalizing", P::Finalizing, {5, 10, 1, 2, 3, 4, 1, 2}, kDl, {{0, 5}, {1000, 9}}, 100, 0, 0, 0, std::nullopt},
      {"done", P::Done, {5, 10, 1, 2, 3, 4, 1, 2}, kDl, {{0, 5}}, 100, 0, 0, 0, std::nullopt},
      // speed over the window and the time left
      {"half a second is too short", P::Downloading, downloading, kDl, {{0, 0}, {500, 1000}}, 10, 1000, 10000, 0,
       std::nullopt},
      {"one second", P::Downloading, downloading, kDl, {{0, 0}, {1000, 1000}}, 10, 1000, 10000, 1000, 9},
      {"time left rounds up", P::Downloading, downloading, kDl, {{0, 0}, {1000, 3000}}, 30, 3000, 10000, 3000, 3},
      {"samples older than 5 s leave the window", P::Downloading, downloading, kDl,
       {{0, 0}, {1000, 4000}, {5000, 5000}}, 50, 5000, 10000, 200, 25},
      {"a sample exactly 5 s old stays", P::Downloading, downloading, kDl, {{0, 0}, {1000, 0}, {4000, 5000}}, 50,
       5000, 10000, 1000, 5},
      {"two samples always stay", P::Downloading, downloading, kDl, {{0, 0}, {10000, 1000}}, 10, 1000, 10000, 100, 90},
      {"a counter that went down is no speed", P::Downloading, downloading, kDl, {{0, 5000}, {1000, 4000}}, 40,
       4000, 10000, 0, std::nullopt},
      {"1 byte per second gives no time left", P::Downloading, downloading, kDl, {{0, 0}, {1000, 1}}, 0.01, 1, 10000,
       1, std::nullopt},
      {"nothing left", P::Downloading, downloading, kDl, {{0, 0}, {1000, 10000}}, 100, 10000, 10000, 10000,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    ProgressState state(nullptr, JobKind::Update, clock);
    store_all(state, c.counters);
    progress_set_phase(state, c.phase);
    ProgressSnapshot snap;
    for (const Step& step : c.steps) {
      clock.advance(milliseconds(step.after_ms));
      progress_store(state, c.measured, static_cast<std::uint64_t>(step.value));
      snap = progress_snapshot(state);
    }
    EXPECT_EQ(snap.job, JobKind::Update);
    EXPECT_EQ(snap.phase, c.phase);
    EXPECT_DOUBLE_EQ(snap.percent, c.percent);
    EXPECT_EQ(snap.done_bytes, c.done);
    EXPECT_EQ(snap.total_bytes, c.total);
    EXPECT_DOUBLE_EQ(snap.bytes_per_second, c.speed);
    EXPECT_EQ(snap.eta_seconds, c.eta);
    // The counters are copied as they stand, a negative download shown as 0.
    EXPECT_EQ(snap.download_done, static_cast<std::uint64_t>(std::max<std::int64_t>(0, c.measured == kDl ? c.steps.back().value : c.counters.download_done)));
    EXPECT_EQ(snap.files_done, c.counters.files_done);
    EXPECT_EQ(snap.files_total, c.counters.files_total);
  }
}

struct Recorder {
  std::mutex mutex;
  std::vector<ProgressSnapshot> seen;
  ProgressObserver observer() {
    return [this](const ProgressSnapshot& s) {
      std::lock_guard lock(mutex);
      seen.push_back(s);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

TEST(ProgressNotify, AtMostOncePer100MsAndAtEveryPhaseChange) {
  FakeClock clock;
  Recorder rec;
  ProgressState state(rec.observer(), JobKind::Install, clock);
  // time (ms), action, notifications seen afterwards
  enum class Do { Add, Phase };
  struct Event {
    int at_ms;
    Do action;
    std::size_t seen;
  };
  const Event events[] = {
      {0, Do::Add, 1},     // the first add notifies at once
      {50, Do::Add, 1},    // 50 ms later: too soon
      {60, Do::Phase, 2},  // a phase change always notifies, and restarts the 100 ms
      {120, Do::Add, 2},   // 60 ms after the phase change
      {159, Do::Add, 2},
      {160, Do::Add, 3},   // 100 ms after the phase change
      {160, Do::Phase, 4},  // even to the same phase
  };
  int now_ms = 0;
  for (const Event& e : events) {
    clock.advance(milliseconds(e.at_ms - now_ms));
    now_ms = e.at_ms;
    if (e.action == Do::Add) progress_add(state, C::FilesDone, 1);
    else progress_set_phase(state, P::Verifying);
    EXPECT_EQ(rec.count(), e.seen) << "at " << e.at_ms << " ms";
  }
  EXPECT_EQ(rec.seen[0].files_done, 1u);
  EXPECT_EQ(rec.seen[2].files_done, 5u);
}

TEST(ProgressNotify, PhaseChangeCarriesTotalsStoredBeforeIt) {
  FakeClock clock;
  Recorder rec;
  ProgressState state(rec.observer(), JobKind::Repair, clock);
  progress_store(state, C::CheckDone, 0);
  progress_store(state, C::CheckTotal, 4096);
  progress_set_phase(state, P::Verifying);
  ASSERT_EQ(rec.count(), 1u);
  EXPECT_EQ(rec.seen[0].job, JobKind::Repair);
  EXPECT_EQ(rec.seen[0].phase, P::Verifying);
  EXPECT_EQ(rec.seen[0].total_bytes, 4096u);
  // Given-back bytes wrap the signed counter below zero and back.
  progress_add(state, C::DownloadDone, 100);
  progress_add(state, C::DownloadDone, -150);
  EXPECT_EQ(static_cast<std::int64_t>(progress_value(state, C::DownloadDone)), -50);
}

TEST(ProgressNotify, ObserverRunsWithNoLockHeld) {
  FakeClock clock;
  ProgressState* self = nullptr;
  int calls = 0;
  // Each call re-enters every operation; a lock held around the observer would deadlock here.
  ProgressState state(
      [&](const ProgressSnapshot&) {
        if (++calls > 1) return;
        progress_snapshot(*self);
        progress_add(*self, C::FilesDone, 1);
        progress_set_phase(*self, P::Downloading);
      },
      JobKind::Move, clock);
  self = &state;
  progress_add(state, C::FilesDone, 1);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(progress_snapshot(state).phase, P::Downloading);
}

TEST(ProgressSnapshot, TravelsToTheFrontEndWithJobFirst) {
  ProgressSnapshot s;
  s.job = JobKind::Repair;
  s.phase = P::Downloading;
  s.percent = 12.5;
  s.done_bytes = 1;
  s.total_bytes = 8;
  s.download_done = 1;
  s.download_total = 8;
  EXPECT_EQ(json::to_compact(s),
            R"({"job":"repair","phase":"downloading","percent":12.5,"doneBytes":1,"totalBytes":8,"downloadDone":1,)"
            R"("downloadTotal":8,"localDone":0,"localTotal":0,"checkDone":0,"checkTotal":0,"filesDone":0,)"
            R"("filesTotal":0,"bytesPerSecond":0.0,"etaSeconds":null})");
  s.eta_seconds = 0;
  EXPECT_NE(json::to_compact(s).find(R"("etaSeconds":0})"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::core
