// Play's judgement where the probe of whether the drive keeps modes cannot be made: a library the
// player left open to others sits in a folder the player may not write (for root: on a drive
// with no room for one more file). The probe gives no answer there, which says nothing of the
// drive: the library is closed as on any drive that keeps modes, never let pass as open by the
// drive's mount, where others are shut out above it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "play_fixture.hpp"
#include "tarvo/launcher/play/play.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Unmounts a drive the test mounted, whatever the test did.
struct Mounted {
  fs::path at;
  ~Mounted() {
    if (!at.empty()) (void)::umount2(at.c_str(), MNT_DETACH);
  }
};

TEST(PlayWhereTheModesProbeFails, ALibraryOpenToOthersIsClosedAsOnADriveThatKeepsModes) {
  test::PlayFixture g;
  ASSERT_TRUE(g.start());
  const bool root = ::geteuid() == 0;
  Mounted drive;
  if (root) {
    fs::create_directories(g.game_dir());
    ASSERT_EQ(::mount("tarvo-test", g.game_dir().c_str(), "tmpfs", 0, "size=8m,nr_inodes=256,mode=0755"), 0)
        << std::strerror(errno);
    drive.at = g.game_dir();
  }
  const test::Files files = {{"bin/game", g.files.at("bin/game")}, {"bin/lib/libwho.so", "the game's library"}};
  const auto build = g.build("b2", files);
  g.publish("b2", 2);
  g.install(build, files);
  const fs::path library = g.game_dir() / "bin" / "lib" / "libwho.so";
  ASSERT_EQ(::chmod(library.c_str(), 0666), 0);
  if (root) {
    // Every inode of the drive taken: no file, named or not, can be made for the probe.
    fs::create_directories(g.game_dir() / "filler");
    int made = 0;
    for (;; ++made) {
      const int fd = ::open((g.game_dir() / "filler" / fmt::format("f{}", made)).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
        break;
      }
      ::close(fd);
    }
    ASSERT_LT(made, 256);
  } else {
    ASSERT_EQ(::chmod((g.game_dir() / "bin" / "lib").c_str(), 0555), 0);
  }

  // Others shut out above the game's folder, as a home folder only its owner may enter does: where
  // the drive kept no modes, what its mount leaves open would be let pass.
  ASSERT_EQ(::chmod(g.game_dir().parent_path().c_str(), 0700), 0);
  const auto outcome = play(*g.launcher, "mirandel");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(play_outcome_json(*outcome), R"({"kind":"launched"})");
  if (outcome->kind == PlayOutcome::Kind::Launched) {
    EXPECT_TRUE(g.events->wait("game-exited"));
  }
  EXPECT_EQ(mode_of(library), 0644u) << "the library was let pass open to others, as if the drive kept no modes";
  if (!root) {
    ASSERT_EQ(::chmod((g.game_dir() / "bin" / "lib").c_str(), 0755), 0);
  }
}

}  // namespace
}  // namespace tarvo::launcher
