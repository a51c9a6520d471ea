// The apply pass against real builds made by the packer and real game folders: a fresh staging,
// resuming from what an earlier pass left, links and folders in the staging tree, the clearing
// of other builds, and which result wins when several things go wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "apply_support.hpp"
#include "tarvo/core/applier.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using test::Files;
using test::random_text;
using Phases = std::vector<ProgressPhase>;
using enum ProgressPhase;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    out.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class ApplyPass : public ::testing::Test {
 protected:
  test::BuildServer server;
  test::TempDir game;
  const std::string repeated = random_text(20000, 5);
  Files files{{"bin/game", random_text(30000, 1)},
              {"data/a.pak", random_text(50000, 2)},
              {"data/repeat.pak", repeated + repeated},
              {"empty.txt", ""},
              {"readme.txt", "hello"}};
  pack::ManifestRef build = server.build("B1", files);
  UpdatePlan plan = test::plan_for(game.path(), build);
  test::HookedSource source{server.root()};

  fs::path staging() const { return build_staging_dir(game.path(), "B1"); }
  fs::path staged(std::string_view path) const { return test::staged_path(game.path(), build, path); }
  fs::path done_log() const { return staging() / "done.log"; }

  void expect_all_staged() const {
    for (const auto& [path, content] : files) {
      EXPECT_EQ(test::read_file(staged(path)), content) << path;
    }
  }
  // Stages the whole build once, so a test can damage what a pass left behind.
  void stage_everything() {
    test::Applying first;
    test::HookedSource fresh(server.root());
    ASSERT_TRUE(first.run(game.path(), plan, fresh));
  }
  // The object paths of the chunks of `path` that cover bytes [from, to).
  std::vector<std::string> objects_covering(std::string_view path, std::uint64_t from, std::uint64_t to) const {
    std::vector<std::string> out;
    for (const ManifestFile& f : build.manifest.files) {
      if (f.path != path) continue;
      std::uint64_t offset = 0;
      for (const std::uint32_t c : f.chunks) {
        const ManifestChunk& chunk = build.manifest.chunks[c];
        if (offset < to && offset + chunk.size > from) out.push_back(chunk_object_path("mirandel", chunk.id));
        offset += chunk.size;
      }
    }
    return out;
  }
};

TEST_F(ApplyPass, StagesAFreshInstallByteForByte) {
  // The repeated half puts one chunk at two places of the same file.
  ASSERT_TRUE(std::any_of(plan.planned.begin(), plan.planned.end(), [](const PlannedChunk& p) {
    return p.targets.size() >= 2 && p.targets[0].file == p.targets[1].file;
  }));
  test::Applying pass;
  auto applied = pass.run(game.path(), plan, source);
  ASSERT_TRUE(applied) << applied.error().display();

  expect_all_staged();
  EXPECT_EQ(test::read_file(staging() / "manifest.json.zst"), test::text_of(build.bytes));
  EXPECT_EQ(sorted(lines_of(test::read_file(done_log()))),
            (std::vector<std::string>{"bin/game", "data/a.pak", "data/repeat.pak", "empty.txt", "readme.txt"}));
  EXPECT_EQ(sorted(source.fetched()), sorted(test::download_paths(plan))) << "each distinct chunk once";
  EXPECT_EQ(pass.phases(), (Phases{Downloading}));
  EXPECT_EQ(pass.value(ProgressCounter::FilesDone), 5u);
  EXPECT_EQ(pass.value(ProgressCounter::FilesTotal), 5u);
  EXPECT_EQ(pass.value(ProgressCounter::DownloadDone), plan.download_bytes);
  EXPECT_EQ(pass.value(ProgressCounter::DownloadTotal), plan.download_bytes);
  EXPECT_EQ(pass.value(ProgressCounter::LocalTotal), 0u);
  EXPECT_EQ(staged_bytes(game.path(), plan), plan.rebuild_bytes);
}

TEST_F(ApplyPass, ResumesFromWhatAnEarlierPassLeft) {
  const std::uint64_t a_size = files["data/a.pak"].size();
  const std::uint64_t game_size = files["bin/game"].size();
  const std::vector<std::string> all = sorted({"bin/game", "data/a.pak", "data/repeat.pak", "empty.txt", "readme.txt"});
  const auto log_without = [&](std::string_view path, std::string_view tail = "") {
    std::string text;
    for (const std::string& p : all) {
      if (p != path) text += p + "\n";
    }
    test::write_file(done_log(), text + std::string(tail));
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    Phases phases;
    std::uint64_t check_total;
    std::vector<std::string> fetched;
  };
  const Case cases[] = {
      {"every file logged with its size: nothing read or fetched", [] {}, {Applying}, 0, {}},
      {"a logged file one byte short: its length is restored and only its last chunk fetched",
       [&] { fs::resize_file(staged("data/a.pak"), a_size - 1); }, {Verifying, Downloading}, a_size,
       objects_covering("data/a.pak", a_size - 1, a_size)},
      {"an unlogged file with one wrong byte: only that chunk is fetched",
       [&] {
         log_without("bin/game");
         const int fd = ::open(staged("bin/game").c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, "?", 1, 12345), 1);
         ::close(fd);
       },
       {Verifying, Downloading}, game_size, objects_covering("bin/game", 12345, 12346)},
      {"no done.log: every staged file is verified, nothing fetched", [&] { fs::remove(done_log()); },
       {Verifying, Applying}, build.manifest.total_size, {}},
      {"an entry cut inside its path names no file: that file is verified again",
       [&] { log_without("data/a.pak", "data/a.pa"); }, {Verifying, Applying}, a_size, {}},
      {"a staged file gone: made again and all its chunks fetched", [&] { fs::remove(staged("bin/game")); },
       {Downloading}, 0, objects_covering("bin/game", 0, game_size)},
      {"an empty file holding stale bytes is made empty again", [&] { test::write_file(staged("empty.txt"), "junk"); },
       {Applying}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging());
    stage_everything();
    c.damage();
    test::Applying pass;
    test::HookedSource counting(server.root());
    auto applied = pass.run(game.path(), plan, counting);
    ASSERT_TRUE(applied) << applied.error().display();
    expect_all_staged();
    EXPECT_EQ(pass.phases(), c.phases);
    EXPECT_EQ(pass.value(ProgressCounter::CheckTotal), c.check_total);
    EXPECT_EQ(pass.value(ProgressCounter::CheckDone), c.check_total);
    EXPECT_EQ(sorted(counting.fetched()), sorted(c.fetched));
    EXPECT_EQ(pass.value(ProgressCounter::FilesDone), 5u);
  }
}

TEST_F(ApplyPass, ACutLastLineOfTheLogNamesNoFileAndIsDropped) {
  // The append of "lib/x.so.1" stopped after "lib/x.so", which names another file of the build:
  // one that was made at its full size and never written.
  const Files libs{{"lib/x.so", random_text(30000, 11)}, {"lib/x.so.1", random_text(20000, 12)}, {"a.txt", "a"}};
  const pack::ManifestRef b2 = server.build("B2", libs);
  const UpdatePlan plan2 = test::plan_for(game.path(), b2);
  {
    test::Applying first;
    ASSERT_TRUE(first.run(game.path(), plan2, source));
  }
  const fs::path log = build_staging_dir(game.path(), "B2") / "done.log";
  const fs::path x_so = test::staged_path(game.path(), b2, "lib/x.so");
  test::write_file(x_so, std::string(libs.at("lib/x.so").size(), '\0'));
  test::write_file(log, "a.txt\nlib/x.so");

  test::Applying pass;
  auto applied = pass.run(game.path(), plan2, source);
  ASSERT_TRUE(applied) << applied.error().display();
  for (const auto& [path, content] : libs) {
    EXPECT_EQ(test::read_file(test::staged_path(game.path(), b2, path)), content) << path;
  }
  // Later entries start on a line of their own: no cut text glued to a path.
  EXPECT_EQ(sorted(lines_of(test::read_file(log))), (std::vector<std::string>{"a.txt", "lib/x.so", "lib/x.so.1"}));
  EXPECT_TRUE(test::read_file(log).ends_with("\n"));
}

// What stands at done.log is read without waiting and no further than a log of the build can
// reach: a FIFO, or a file of 64 GiB (sparse) behind entries the pass wrote.
TEST_F(ApplyPass, ALogThatIsNoRegularFileOrIsHugeHoldsNoPassUp) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(done_log().c_str(), 0600), 0); }},
      {"a file of 64 GiB", [&] { ASSERT_EQ(::truncate(done_log().c_str(), off_t{64} << 30), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stage_everything();
    if (std::string(c.name) == "a FIFO") fs::remove(done_log());
    c.make();
    test::Applying pass;
    auto running = std::async(std::launch::async, [&] { return pass.run(game.path(), plan, source); });
    if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // A pass held at a FIFO's open cannot be set free from here: the test process ends.
      std::fprintf(stderr, "FAILED: the pass is held by done.log (%s)\n", c.name);
      std::fflush(stderr);
      std::_Exit(1);
    }
    auto applied = running.get();
    ASSERT_TRUE(applied) << applied.error().display();
    expect_all_staged();
    struct stat st {};
    ASSERT_EQ(::lstat(done_log().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_LT(st.st_size, 4096);
    EXPECT_EQ(sorted(lines_of(test::read_file(done_log()))),
              (std::vector<std::string>{"bin/game", "data/a.pak", "data/repeat.pak", "empty.txt", "readme.txt"}));
  }
}

TEST_F(ApplyPass, AStagedFileMadeAgainIsNotTakenAsCompleteByALaterPass) {
  // Pass 1 stages and logs everything; then the file is damaged, and pass 2 makes it whole in
  // length again but fails before any chunk arrives. Pass 3 must not trust the old entry.
  const std::uint64_t a_size = files["data/a.pak"].size();
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"removed by a cleaner", [&] { fs::remove(staged("data/a.pak")); }},
      {"cut one byte short", [&] { fs::resize_file(staged("data/a.pak"), a_size - 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging());
    stage_everything();
    c.damage();
    {
      test::Applying pass2;
      test::HookedSource failing(server.root());
      failing.before = [](std::size_t, std::string_view) -> std::optional<CoreError> {
        return CoreError::http_status(503, "http://127.0.0.1/chunk");
      };
      ASSERT_FALSE(pass2.run(game.path(), plan, failing, 1, 1));
      ASSERT_EQ(fs::file_size(staged("data/a.pak")), a_size);
      EXPECT_FALSE(read_done_log(done_log()).contains("data/a.pak"));
    }
    test::Applying pass3;
    test::HookedSource counting(server.root());
    ASSERT_TRUE(pass3.run(game.path(), plan, counting));
    expect_all_staged();
    EXPECT_FALSE(counting.fetched().empty());
  }
}

// Finished files are flushed in batches; whatever the batching, a file is named in done.log
// only after its own flush succeeded, and a file whose flush failed is not named at all.
TEST_F(ApplyPass, NoFileIsLoggedBeforeItsFlush) {
  class Watching final : public FileCalls {
   public:
    Watching(fs::path log, fs::path files, fs::path failing)
        : log_(std::move(log)), files_(std::move(files)), failing_(std::move(failing)) {}
    int flush(int fd) const override {
      const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
      std::lock_guard lock(mutex_);
      for (const std::string& line : lines_of(fs::exists(log_) ? test::read_file(log_) : "")) {
        if (files_ / line == path) early_.push_back(line);
      }
      if (path == failing_) return EIO;
      flushed_.insert(path);
      return FileCalls::flush(fd);
    }
    std::vector<std::string> early() const {
      std::lock_guard lock(mutex_);
      return early_;
    }
    bool flushed(const fs::path& path) const {
      std::lock_guard lock(mutex_);
      return flushed_.contains(path);
    }

   private:
    fs::path log_, files_, failing_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> early_;
    mutable std::set<fs::path> flushed_;
  };
  const Watching calls(done_log(), staging() / "files", staged("data/a.pak"));
  test::Applying pass;
  auto applied = apply_plan(game.path(), plan, source, ApplyOptions{pass.stop, pass.progress, 2, 2, calls});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().display(),
            "could not flush " + staged("data/a.pak").string() + ": Input/output error (os error 5)");
  EXPECT_EQ(calls.early(), std::vector<std::string>{});
  const std::vector<std::string> logged = lines_of(test::read_file(done_log()));
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "data/a.pak"), 0);
  for (const std::string& line : logged) {
    // An empty file has no bytes to flush.
    if (line != "empty.txt") {
      EXPECT_TRUE(calls.flushed(staged(line))) << line;
    }
  }
  EXPECT_FALSE(fs::exists(staged("data/a.pak")));

  test::Applying again;
  ASSERT_TRUE(again.run(game.path(), plan, source));
  expect_all_staged();
}

// However many workers fetch the chunks of one file, one of them writes it at a time: positioned
// writes of one file would only queue on its lock in the kernel. The others leave their bytes
// with that writer, and the file still comes out whole and is named once.
TEST_F(ApplyPass, OneFileHasOneWriterAtATime) {
  class Overlaps final : public FileCalls {
   public:
    ssize_t write_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) const override {
      {
        std::lock_guard lock(mutex_);
        most_ = std::max(most_, ++active_[fd]);
        ++writes_;
      }
      // Room for the other workers to reach the same file meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const ssize_t n = FileCalls::write_at(fd, bytes, offset);
      std::lock_guard lock(mutex_);
      --active_[fd];
      return n;
    }
    int most() const {
      std::lock_guard lock(mutex_);
      return most_;
    }
    int writes() const {
      std::lock_guard lock(mutex_);
      return writes_;
    }

   private:
    mutable std::mutex mutex_;
    mutable std::map<int, int> active_;
    mutable int most_ = 0;
    mutable int writes_ = 0;
  };
  const Files big{{"data/big.pak", random_text(400000, 7)}, {"readme.txt", "hello"}};
  const pack::ManifestRef big_build = server.build("B2", big);
  const UpdatePlan big_plan = test::plan_for(game.path(), big_build);
  const Overlaps calls;
  test::Applying pass;
  auto applied = apply_plan(game.path(), big_plan, source, ApplyOptions{pass.stop, pass.progress, 8, 4, calls});
  ASSERT_TRUE(applied) << applied.error().display();
  EXPECT_GT(calls.writes(), 50) << "the file has many chunks";
  EXPECT_EQ(calls.most(), 1);
  for (const auto& [path, content] : big) {
    EXPECT_EQ(test::read_file(test::staged_path(game.path(), big_build, path)), content) << path;
  }
  EXPECT_EQ(sorted(lines_of(test::read_file(build_staging_dir(game.path(), "B2") / "done.log"))),
            (std::vector<std::string>{"data/big.pak", "readme.txt"}));
  EXPECT_EQ(pass.value(ProgressCounter::FilesDone), 2u);
}

TEST_F(ApplyPass, LinksInTheStagingTreeAreReplacedNotFollowed) {
  test::TempDir outside;
  // A link target of the right size, and a log naming every file: followed, either would make
  // the pass take bin/game as complete.
  const std::string victim = random_text(files["bin/game"].size(), 9);
  test::write_file(outside / "victim", victim);
  test::write_file(outside / "victim.log", "bin/game\ndata/a.pak\ndata/repeat.pak\nempty.txt\nreadme.txt\n");
  fs::create_directories(staged("bin"));
  fs::create_symlink(outside / "victim", staged("bin/game"));
  fs::create_symlink(outside / "victim.log", done_log());

  test::Applying pass;
  auto applied = pass.run(game.path(), plan, source);
  ASSERT_TRUE(applied) << applied.error().display();
  expect_all_staged();
  EXPECT_FALSE(fs::is_symlink(staged("bin/game")));
  EXPECT_FALSE(fs::is_symlink(done_log()));
  EXPECT_EQ(test::read_file(outside / "victim"), victim);
  EXPECT_EQ(test::read_file(outside / "victim.log"), "bin/game\ndata/a.pak\ndata/repeat.pak\nempty.txt\nreadme.txt\n");
}

TEST_F(ApplyPass, AFolderWhereAStagedFileShouldBeFailsCreate) {
  fs::create_directories(staged("data/a.pak/inner"));
  test::Applying pass;
  auto applied = pass.run(game.path(), plan, source);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().display(),
            "could not create " + staged("data/a.pak").string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(staged("data/a.pak/inner")));
}

TEST_F(ApplyPass, RemovesOtherBuildsStagingButKeepsTheTargets) {
  test::TempDir outside;
  test::write_file(outside / "keep/me.txt", "not ours");
  test::write_file(staging_dir(game.path()) / "B0/files/old.bin", "old");
  fs::create_symlink(outside / "keep", staging_dir(game.path()) / "B0/files/linked");
  test::write_file(staging_dir(game.path()) / "B00/done.log", "x\n");
  test::write_file(staging_dir(game.path()) / "stray", "");
  fs::create_symlink(outside / "keep", staging_dir(game.path()) / "b1");
  test::write_file(staged("extra.txt"), "left by an earlier pass");

  test::Applying pass;
  ASSERT_TRUE(pass.run(game.path(), plan, source));
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(staging_dir(game.path()))) entries.push_back(e.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"B1"});
  EXPECT_EQ(test::read_file(staged("extra.txt")), "left by an earlier pass");
  EXPECT_EQ(test::read_file(outside / "keep/me.txt"), "not ours");
  expect_all_staged();
}

TEST_F(ApplyPass, ACancelOfTheJobWinsOverEveryOtherOutcome) {
  const CoreError refused = CoreError::http_status(500, "http://127.0.0.1/chunk");
  struct Case {
    const char* name;
    bool staged_before;  // everything staged and done.log removed, so the pass re-checks first
    bool cancel_before;
    std::function<std::optional<CoreError>(test::Applying&, std::size_t call)> on_fetch;
    std::string result;
    Phases phases;
  };
  const Case cases[] = {
      {"cancelled before the re-check", true, true, nullptr, "cancelled", {Verifying}},
      {"cancelled while a worker fails", false, false,
       [&](test::Applying& pass, std::size_t call) -> std::optional<CoreError> {
         if (call != 1) return std::nullopt;
         pass.stop->cancel();
         return refused;
       },
       "cancelled", {Downloading}},
      {"a worker's failure without a cancel", false, false,
       [&](test::Applying&, std::size_t call) -> std::optional<CoreError> {
         if (call == 1) return refused;
         return std::nullopt;
       },
       refused.display(), {Downloading}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging());
    if (c.staged_before) {
      stage_everything();
      fs::remove(done_log());
    }
    test::Applying pass;
    if (c.cancel_before) pass.stop->cancel();
    test::HookedSource failing(server.root());
    if (c.on_fetch) failing.before = [&](std::size_t call, std::string_view) { return c.on_fetch(pass, call); };
    auto applied = pass.run(game.path(), plan, failing, 1, 1);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().display(), c.result);
    EXPECT_EQ(pass.phases(), c.phases);
    if (c.cancel_before) {
      EXPECT_EQ(failing.calls(), 0u);
    }

    // Whatever stopped it, the next pass completes from what is there.
    test::Applying again;
    test::HookedSource working(server.root());
    ASSERT_TRUE(again.run(game.path(), plan, working));
    expect_all_staged();
  }
}

TEST_F(ApplyPass, StagedBytesCountWhatIsOnDisk) {
  EXPECT_EQ(staged_bytes(game.path(), plan), 0u) << "nothing staged yet";
  stage_everything();
  EXPECT_EQ(staged_bytes(game.path(), plan), build.manifest.total_size);

  const std::uint64_t a_size = files["data/a.pak"].size();
  const std::uint64_t game_size = files["bin/game"].size();
  // A file the file system could not allocate ahead: its length promises more than it holds.
  fs::remove(staged("data/a.pak"));
  const int fd = ::open(staged("data/a.pak").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(a_size)), 0);
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::stat(staged("data/a.pak").c_str(), &st), 0);
  const std::uint64_t a_allocated = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_blocks) * 512, a_size);
  // A link is not a staged file.
  fs::remove(staged("bin/game"));
  fs::create_symlink(game / "elsewhere", staged("bin/game"));
  test::write_file(game / "elsewhere", files["bin/game"]);

  EXPECT_EQ(staged_bytes(game.path(), plan), build.manifest.total_size - a_size + a_allocated - game_size);
}

}  // namespace
}  // namespace tarvo::core
