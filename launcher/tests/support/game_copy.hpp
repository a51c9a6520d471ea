#pragma once
// A copy of tarvo-fakegame started as Play starts the game, with a thread that does what the
// launcher's exit-waiting thread does for the watch thread: once the copy ends it hands over the
// final processor time and the exit, then reaps the copy.

#include <chrono>
#include <filesystem>
#include <atomic>
#include <optional>
#include <string_view>
#include <thread>

#include "tarvo/launcher/play/copy_exit.hpp"
#include "tarvo/platform/process.hpp"
#include "test_support.hpp"

namespace tarvo::test {

class GameCopy {
 public:
  // Starts the game with `config_json` as its TARVO_FAKEGAME file and `windows_dir` as its
  // TARVO_FAKE_WINDOWS folder (none: the variable is not set); `exe` is a copy of
  // tarvo-fakegame to run in its place, as an install folder holds the game.
  GameCopy(std::optional<std::filesystem::path> windows_dir, std::string_view config_json,
           std::optional<std::filesystem::path> exe = std::nullopt);
  // Ends the copy when it still runs and waits for the exit thread.
  ~GameCopy();
  GameCopy(const GameCopy&) = delete;
  GameCopy& operator=(const GameCopy&) = delete;

  bool started() const { return child_.pid != 0; }
  platform::ProcessId pid() const { return child_.pid; }
  const launcher::CopyExitPtr& exit() const { return exit_; }
  // The exit code once the copy ended and was reaped; none before.
  std::optional<int> exit_code() const;

  // Kills the copy and waits until its exit has been handed over.
  void end();
  // Waits until the copy has ended on its own and its exit has been handed over; false when
  // it has not after `limit`.
  bool wait_ended(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) const;
  // Processor time the copy has used so far.
  std::chrono::milliseconds cpu_time() const;
  // Waits until the copy has used `total` processor time (bounded, so a broken game fails the
  // test instead of hanging it).
  void wait_for_cpu(std::chrono::milliseconds total) const;
  // Waits until the copy's writable memory holds `text`; false when it never does.
  bool wait_for_memory(std::string_view text) const;

 private:
  TempDir dir_;
  platform::SpawnedProcess child_;
  launcher::CopyExitPtr exit_ = std::make_shared<launcher::CopyExit>();
  std::atomic<bool> reaped_{false};
  std::atomic<int> exit_code_{0};
  std::thread waiter_;
};

// The path of the built tarvo-fakegame.
std::filesystem::path fakegame_exe();

}  // namespace tarvo::test
