// Pause in a move's last stage: the stage cannot be stopped, but the pause is the job's to take
// (it ends the move's work as soon as it may, or finds it done), never the cancel's refusal. Only
// Cancel is refused there. The job's record is as a running move writes it in each stage.
#include <gtest/gtest.h>

#include <string>

#include "launcher_fixture.hpp"
#include "launcher_state.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"

namespace tarvo::launcher {
namespace {

TEST(ControlJob, APauseInAMovesLastStageIsSentAndOnlyACancelIsRefused) {
  for (const core::ProgressPhase phase : {core::ProgressPhase::Carrying, core::ProgressPhase::Finalizing}) {
    SCOPED_TRACE(phase == core::ProgressPhase::Carrying ? "carrying the player's files" : "finishing the move");
    test::LauncherFixture fixture;
    const LauncherPtr launcher = fixture.start();
    ASSERT_TRUE(launcher);
    JobControl control;
    launcher_state(*launcher).runtime.with([&](RuntimeTable& table) {
      GameRuntime& game = table["mirandel"];
      game.job = JobKind::Move;
      game.job_control = control;
      game.progress = core::ProgressSnapshot{.job = JobKind::Move, .phase = phase};
    });
    const auto paused = control_job(*launcher, "mirandel", JobAction::Pause);
    EXPECT_TRUE(paused) << paused.error();
    EXPECT_EQ(control.action(), JobAction::Pause) << "the pause never reached the job";
    const auto cancelled = control_job(*launcher, "mirandel", JobAction::Cancel);
    ASSERT_FALSE(cancelled) << "a cancel in the last stage was taken";
    EXPECT_TRUE(cancelled.error().starts_with("The move is almost done and can no longer be cancelled"))
        << cancelled.error();
    EXPECT_EQ(control.action(), JobAction::Pause) << "the refused cancel reached the job";
    launcher_state(*launcher).runtime.with([](RuntimeTable& table) { table["mirandel"].job.reset(); });
  }
}

}  // namespace
}  // namespace tarvo::launcher
