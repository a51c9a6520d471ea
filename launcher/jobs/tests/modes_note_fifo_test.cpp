// A FIFO at the modes note's name in the state folder (made by anyone who could write there)
// names no mode and never holds the carry that reads it: a move off a drive without modes reads
// the note in its last stage, when it can no longer be cancelled.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "../src/carry/player_modes.hpp"
#include "tarvo/platform/unique_fd.hpp"
#include "test_support.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

TEST(PlayerModesNote, AFifoAtTheNotesNameNamesNothingAndHoldsNothing) {
  test::TempDir dir;
  const fs::path state = dir / ".tarvo";
  fs::create_directories(state);
  const fs::path note = state / "player-modes";
  ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0);
  const platform::UniqueFd state_fd(::open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(state_fd.ok());
  auto read = std::async(std::launch::async, [&] { return read_player_modes(state_fd.get()); });
  // Far beyond what a read that does not wait takes, on any machine: only a read held by the
  // FIFO is still there; a writer let in lets it go, so the test ends either way.
  if (read.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of the note waited on a FIFO for a writer";
    const platform::UniqueFd writer(::open(note.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  EXPECT_TRUE(read.get().empty());
}

}  // namespace
}  // namespace tarvo::launcher
