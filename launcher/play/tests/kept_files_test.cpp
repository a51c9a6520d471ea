// What the launcher keeps of a run is the player's alone, and a game's log costs it a bounded
// copy: every file a run leaves in the data folder is 0600 and every folder 0700 whatever the
// umask, also in a data folder the player made open by hand, and a log of any size is kept as
// its last 8 MiB, holes left holes, under a note saying what was cut.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "play_fixture.hpp"
#include "tarvo/launcher/play/player_log.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {
namespace {

namespace fs = std::filesystem;

class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// A data folder the player made by hand with `mkdir -p` (0755), and a desktop whose umask takes
// nothing away: after a start and a real run of the game, which wrote its log, nobody else may
// read anything the launcher made there. The game's own install folder, which the fixture puts
// in the data folder, keeps the modes its build gives it and is not the launcher's to judge.
TEST(KeptFiles, ARunLeavesNothingOthersMayReadInADataFolderMadeOpenBeforehand) {
  const Umask umask(0);
  test::PlayFixture game;
  const fs::path data = game.fixture.data();
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  ASSERT_TRUE(game.start());
  game.install();
  game.game_does(R"({"log":"refresh_token=secret\n","logPath":")" + game.player_log().string() + R"("})");
  std::size_t launched = 0;
  EXPECT_EQ(test::play_and_wait(game, launched), R"({"kind":"launched"})");
  const auto runs = game.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs.front().log_copied);
  ASSERT_TRUE(fs::exists(data / "runs" / runs.front().id / "Player.log"));
  ASSERT_TRUE(fs::exists(data / "settings.json"));

  std::vector<std::string> open_to_others;
  for (fs::recursive_directory_iterator it(data), end; it != end; ++it) {
    if (it->path() == game.game_dir()) {
      it.disable_recursion_pending();
      continue;
    }
    const mode_t mode = mode_of(it->path());
    const mode_t wanted = it->is_symlink() ? mode : it->is_directory() ? 0700 : 0600;
    if (mode != wanted) {
      open_to_others.push_back(fmt::format("{} {:04o}", it->path().lexically_relative(data).string(), mode));
    }
  }
  EXPECT_EQ(open_to_others, std::vector<std::string>{});
}

// Whether `count` bytes of `a` from `a_from` equal those of `b` from `b_from`, one block at a time.
bool same_bytes(int a, std::uint64_t a_from, int b, std::uint64_t b_from, std::uint64_t count) {
  std::array<char, 65536> x;
  std::array<char, 65536> y;
  for (std::uint64_t done = 0; done < count;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(x.size(), count - done));
    if (::pread(a, x.data(), want, static_cast<off_t>(a_from + done)) != static_cast<ssize_t>(want) ||
        ::pread(b, y.data(), want, static_cast<off_t>(b_from + done)) != static_cast<ssize_t>(want) ||
        std::memcmp(x.data(), y.data(), want) != 0) {
      return false;
    }
    done += want;
  }
  return true;
}

// Logs at the edge of what a run keeps and one of a gigabyte that is mostly holes (a game whose
// log was truncated and written on at its old end, as a logger that kept its offset does): the
// copy is the whole log, or the cut note and the log's last bytes, at most 8 MiB in all, with the
// log's holes left holes.
TEST(KeptFiles, ALogPastEightMebibytesIsKeptAsItsEndUnderANoteThatSaysWhatWasLeftOut) {
  constexpr std::uint64_t kKept = kKeptPlayerLogBytes;
  struct Case {
    const char* name;
    std::uint64_t size;
  };
  const std::vector<Case> cases = {
      {"exactly what a run keeps", kKept},
      {"one byte more", kKept + 1},
      {"a gigabyte of holes around a few lines", std::uint64_t{1} << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path log = dir / "Player.log";
    {
      const platform::UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      ASSERT_TRUE(out.ok());
      ASSERT_EQ(::ftruncate(out.get(), static_cast<off_t>(c.size)), 0);
      const std::string first = "[TarvoBoot] stage=start\n";
      const std::string middle = "an error, again\n";
      const std::string last = "the last line\n";
      ASSERT_EQ(::pwrite(out.get(), first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
      ASSERT_EQ(::pwrite(out.get(), middle.data(), middle.size(), static_cast<off_t>(c.size - kKept / 2)),
                static_cast<ssize_t>(middle.size()));
      ASSERT_EQ(::pwrite(out.get(), last.data(), last.size(), static_cast<off_t>(c.size - last.size())),
                static_cast<ssize_t>(last.size()));
    }
    const fs::path run = dir / "runs" / "r1";
    ASSERT_TRUE(copy_player_log(log, run));
    const fs::path copy = run / "Player.log";
    const auto copied = fs::file_size(copy);
    EXPECT_LE(copied, kKept);
    EXPECT_EQ(mode_of(copy), 0600u);
    EXPECT_EQ(mode_of(run), 0700u);

    const platform::UniqueFd original(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
    const platform::UniqueFd kept(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(original.ok() && kept.ok());
    std::string head(200, '\0');
    head.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(kept.get(), head.data(), head.size(), 0))));
    std::uint64_t note = 0;
    if (c.size > kKept) {
      const std::size_t line_end = head.find('\n');
      ASSERT_NE(line_end, std::string::npos) << head;
      note = line_end + 1;
      const std::uint64_t left_out = c.size - (copied - note);
      EXPECT_EQ(head.substr(0, note), player_log_cut_note(left_out));
      EXPECT_EQ(head.substr(0, note), "[the first " + std::to_string(left_out) + " bytes of this log were left out]\n");
    } else {
      EXPECT_TRUE(head.starts_with("[TarvoBoot] stage=start\n")) << "a log that fits is kept whole";
    }
    EXPECT_TRUE(same_bytes(original.get(), c.size - (copied - note), kept.get(), note, copied - note))
        << "the copy is not the log's end";

    struct stat log_st {};
    struct stat copy_st {};
    ASSERT_EQ(::stat(log.c_str(), &log_st), 0);
    ASSERT_EQ(::stat(copy.c_str(), &copy_st), 0);
    // Where the file system keeps holes, the copy keeps them too: its blocks are a few, not 8 MiB.
    if (static_cast<std::uint64_t>(log_st.st_blocks) * 512 < (1u << 20)) {
      EXPECT_LT(static_cast<std::uint64_t>(copy_st.st_blocks) * 512, std::uint64_t{1} << 20)
          << "the holes were written out as data";
    }
  }
}

}  // namespace
}  // namespace tarvo::launcher
