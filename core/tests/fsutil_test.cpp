// Whole-file replacement, moves and deletes that wait out a held file, and free space.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.hpp"
#include "tarvo/core/fsutil.hpp"
#include "test_support.hpp"

namespace tarvo::core {
namespace {

using std::chrono::milliseconds;
using test::FakeClock;
using test::read_file;
using test::TempDir;
using test::write_file;

// Op picks which retrying call run() exercises.
enum class Op { Rename, Remove };

// Makes every rename or unlink of the real calls fail with `error` until `release` (fake time)
// and passes them through afterwards; records when each attempt came.
class HeldFile final : public FileCalls {
 public:
  // A release of nullopt means the file stays held forever.
  HeldFile(FakeClock& clock, int error, std::optional<milliseconds> release)
      : clock_(clock), error_(error), release_(release) {}

  // Every attempt passes through held(), which logs the fake time of the attempt. Once the file is
  // released, the real system call runs.
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) const override {
    if (held()) return error_;
    return FileCalls::system().rename(from, to);
  }
  int unlink(const std::filesystem::path& path) const override {
    if (held()) return error_;
    return FileCalls::system().unlink(path);
  }
  const std::vector<milliseconds>& attempts() const { return attempts_; }

 private:
  // The attempt is recorded before the decision. An attempt exactly at the release time counts as
  // released.
  bool held() const {
    const auto at = std::chrono::duration_cast<milliseconds>(clock_.elapsed());
    attempts_.push_back(at);
    return !release_ || at < *release_;
  }
  FakeClock& clock_;
  int error_;
  std::optional<milliseconds> release_;
  // The field is mutable because the overridden calls are const.
  mutable std::vector<milliseconds> attempts_;
};

// For Remove, the source is ignored and only the target is deleted.
Result<void> run(Op op, const std::filesystem::path& source, const std::filesystem::path& target,
                 const RetryEnv& env) {
  if (op == Op::Rename) return rename_retrying(source, target, kRetryBudget, env);
  return remove_file_retrying(target, kRetryBudget, env);
}

std::vector<milliseconds> ms(std::initializer_list<int> values) {
  std::vector<milliseconds> out;
  for (int v : values) out.emplace_back(v);
  return out;
}

// lstat is used so that a link, even a dangling one, counts as present.
bool present(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Only the folder's direct entries are listed, not anything deeper.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

TEST(RetryingOps, HeldFileFollowsTheWaitScheduleUntilTheBudgetOrTheRelease) {
  // The schedule is two immediate attempts, then waits of 50, 100, 200, 400 and 800 ms, then 1000
  // ms each. Attempts stop at 10550 ms, which makes 16 in all.
  const auto never = ms({0, 0, 50, 150, 350, 750, 1550, 2550, 3550, 4550, 5550, 6550, 7550, 8550, 9550, 10550});
  // With release at 3000 ms, the attempt at 2550 is still held. The one at 3550 is the first at or
  // after the release, so it succeeds and nothing follows.
  const auto until_3s = ms({0, 0, 50, 150, 350, 750, 1550, 2550, 3550});
  struct Case {
    const char* name;
    Op op;
    int error;
    std::optional<milliseconds> release;
    std::vector<milliseconds> attempts;
  };
  // EBUSY, ETXTBSY, EACCES and EPERM must all be treated as a held file that is worth waiting for.
  const Case cases[] = {
      {"rename, never released", Op::Rename, EBUSY, std::nullopt, never},
      {"delete, never released", Op::Remove, ETXTBSY, std::nullopt, never},
      {"rename, released after 3 s", Op::Rename, EACCES, milliseconds(3000), until_3s},
      {"delete, released after 3 s", Op::Remove, EPERM, milliseconds(3000), until_3s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "new", "new");
    write_file(dir / "target", "old");
    FakeClock clock;
    HeldFile calls(clock, c.error, c.release);
    const auto result = run(c.op, dir / "new", dir / "target", RetryEnv{clock, calls});
    EXPECT_EQ(calls.attempts(), c.attempts);
    // Once released, a rename puts "new" in place of target and leaves no source behind, and a
    // delete removes target.
    if (c.release) {
      ASSERT_TRUE(result.has_value()) << result.error().display();
      if (c.op == Op::Rename) {
        EXPECT_EQ(read_file(dir / "target"), "new");
        EXPECT_FALSE(present(dir / "new"));
      } else {
        EXPECT_FALSE(present(dir / "target"));
      }
    } else {
      // A file that is never released ends as InUse, with the old target left intact.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), ErrorKind::InUse);
      EXPECT_EQ(result.error().display(), path_display(dir / "target") + " is in use; close the game and try again");
      EXPECT_EQ(read_file(dir / "target"), "old");
    }
  }
}

// A file without write permission for its owner stands for a read-only file: refusing the move
// or delete only while that holds shows that the first retry makes it writable.
class RefusedWhileReadOnly final : public FileCalls {
 public:
  // The override refuses with EACCES while the target lacks the owner write bit, and counts every
  // call.
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) const override {
    ++attempts;
    return read_only(to) ? EACCES : FileCalls::system().rename(from, to);
  }
  int unlink(const std::filesystem::path& path) const override {
    ++attempts;
    return read_only(path) ? EACCES : FileCalls::system().unlink(path);
  }
  mutable int attempts = 0;

 private:
  static bool read_only(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
  }
};

// After chmod 0444, exactly two attempts and no sleeps are expected. So the first EACCES on a
// read-only target leads to making it writable and retrying at once, not to the wait schedule.
TEST(RetryingOps, ReadOnlyTargetIsMadeWritableAndRetriedWithoutWaiting) {
  for (const Op op : {Op::Rename, Op::Remove}) {
    TempDir dir;
    write_file(dir / "new", "new");
    write_file(dir / "target", "old");
    ASSERT_EQ(::chmod((dir / "target").c_str(), 0444), 0);
    FakeClock clock;
    RefusedWhileReadOnly calls;
    const auto result = run(op, dir / "new", dir / "target", RetryEnv{clock, calls});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(calls.attempts, 2);
    EXPECT_TRUE(clock.sleeps().empty());
    if (op == Op::Rename) EXPECT_EQ(read_file(dir / "target"), "new");
    else EXPECT_FALSE(present(dir / "target"));
  }
}

// Not one of these cases may sleep. A folder that reports EBUSY or EACCES ends at once, so only
// files are waited for. Deleting a missing path, or a path under a missing folder or under a file,
// counts as success.
TEST(RetryingOps, FailuresThatWaitingCannotFixEndAtOnce) {
  struct Case {
    const char* name;
    Op op;
    const char* source;      // relative to the temporary folder (moves only)
    const char* target;
    int injected;            // 0: the real calls answer
    std::string_view word;   // empty: success
    int code;
  };
  const Case cases[] = {
      {"missing source", Op::Rename, "absent", "target", 0, io_op::replace, ENOENT},
      {"folder as the target of a move", Op::Rename, "new", "folder", 0, io_op::replace, EISDIR},
      {"folder to delete", Op::Remove, "", "folder", 0, io_op::remove, EISDIR},
      {"folder that claims to be held (move)", Op::Rename, "new", "folder", EBUSY, io_op::replace, EBUSY},
      {"folder that claims to be held (delete)", Op::Remove, "", "folder", EACCES, io_op::remove, EACCES},
      {"read-only file system", Op::Remove, "", "target", EROFS, io_op::remove, EROFS},
      {"delete of a missing file", Op::Remove, "", "missing", 0, "", 0},
      {"delete below a missing folder", Op::Remove, "", "missing/deeper/file", 0, "", 0},
      {"delete below a file", Op::Remove, "", "target/file", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "new", "new");
    write_file(dir / "target", "old");
    std::filesystem::create_directory(dir / "folder");
    FakeClock clock;
    HeldFile injected(clock, c.injected, std::nullopt);
    // The cast gives both arms of the conditional the same type, FileCalls.
    const FileCalls& calls = c.injected != 0 ? static_cast<const FileCalls&>(injected) : FileCalls::system();
    const auto result = run(c.op, dir / c.source, dir / c.target, RetryEnv{clock, calls});
    EXPECT_TRUE(clock.sleeps().empty());
    if (c.word.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().display();
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_EQ(result.error().op(), c.word);
    EXPECT_EQ(result.error().path(), path_display(dir / c.target));
    EXPECT_EQ(result.error().os_error().code, c.code);
  }
}

// Answers "different file system" for every move, as the kernel does between two mounts.
class OtherFileSystem final : public FileCalls {
 public:
  // Returning EXDEV for every rename forces the copy-then-delete path.
  int rename(const std::filesystem::path&, const std::filesystem::path&) const override { return EXDEV; }
};

TEST(RetryingOps, MoveAcrossFileSystemsCopiesThenDeletesTheSource) {
  TempDir dir;
  // The file is 3 << 20 = 3,145,728 bytes of 'x'.
  const std::string content(3 << 20, 'x');
  write_file(dir / "staged", content);
  // Mode 0755 is checked after the move to show that the copy keeps the permission bits.
  ASSERT_EQ(::chmod((dir / "staged").c_str(), 0755), 0);
  write_file(dir / "game" / "bin", "old");
  FakeClock clock;
  OtherFileSystem calls;
  ASSERT_TRUE(rename_retrying(dir / "staged", dir / "game" / "bin", kRetryBudget, RetryEnv{clock, calls}));
  EXPECT_EQ(read_file(dir / "game" / "bin"), content);
  EXPECT_FALSE(present(dir / "staged"));
  // The game folder holds only the target, so the copy left no temporary file beside it.
  EXPECT_EQ(names_in(dir / "game"), std::set<std::string>{"bin"});
  struct stat st {};
  ASSERT_EQ(::stat((dir / "game" / "bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // A source that cannot be read fails the copy, named by the target.
  const auto failed = rename_retrying(dir / "gone", dir / "game" / "bin", kRetryBudget, RetryEnv{clock, calls});
  // A failed copy is reported as op copy on the target path, and the target keeps its earlier
  // content.
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().op(), io_op::copy);
  EXPECT_EQ(failed.error().path(), path_display(dir / "game" / "bin"));
  EXPECT_EQ(read_file(dir / "game" / "bin"), content);
}

// The test needs /dev/shm on a different device from the temporary folder. Otherwise there is no
// real EXDEV to meet, and the test skips.
TEST(RetryingOps, MoveBetweenRealFileSystems) {
  struct stat shm {};
  struct stat tmp {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(std::filesystem::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system beside the temporary folder";
  }
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created folder's path.
  std::string pattern = "/dev/shm/tarvo-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path other = pattern;
  TempDir dir;
  write_file(other / "staged", "moved across");
  write_file(dir / "target", "old");
  // No RetryEnv is passed here, so the real clock and the real file calls meet a genuine
  // cross-device move.
  const auto result = rename_retrying(other / "staged", dir / "target", kRetryBudget);
  EXPECT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(read_file(dir / "target"), "moved across");
  EXPECT_FALSE(present(other / "staged"));
  // This folder was made by mkdtemp, not by TempDir, so it is removed by hand.
  std::filesystem::remove_all(other);
}

// The helper gives the temporary name that the tests expect next to a target: the name, ".tmp",
// then this process's id, for example kept.tmp4242.
std::string temp_name(std::string_view name) { return std::string(name) + ".tmp" + std::to_string(::getpid()); }

// The three writes use text, bytes including 0 and 255, and an empty view. Each replaces the whole
// file, and only the target is left in the created folders.
TEST(WriteFileReplace, WritesThroughATemporaryFileIntoNewFolders) {
  TempDir dir;
  const auto target = dir / "a" / "b" / "settings.json";
  ASSERT_TRUE(write_file_replace(target, std::string_view("{\"first\":1}")));
  EXPECT_EQ(read_file(target), "{\"first\":1}");
  const std::vector<std::uint8_t> bytes{0, 1, 2, 255};
  ASSERT_TRUE(write_file_replace(target, bytes));
  EXPECT_EQ(read_file(target), std::string("\0\1\2\xff", 4));
  ASSERT_TRUE(write_file_replace(target, std::string_view()));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(dir / "a" / "b"), std::set<std::string>{"settings.json"});
}

TEST(WriteFileReplace, FailuresLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  write_file(dir / "outside", "secret");
  write_file(dir / "game" / "kept", "old");
  std::filesystem::create_directory(dir / "game" / "folder");
  write_file(dir / "file", "x");

  // A link planted under the temporary name is not followed.
  std::filesystem::create_symlink(dir / "outside", dir / "game" / temp_name("kept"));
  auto r = write_file_replace(dir / "game" / "kept", std::string_view("new"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().op(), io_op::create);
  EXPECT_EQ(r.error().path(), path_display(dir / "game" / temp_name("kept")));
  EXPECT_EQ(r.error().os_error().code, ELOOP);
  EXPECT_EQ(read_file(dir / "outside"), "secret");
  EXPECT_EQ(read_file(dir / "game" / "kept"), "old");
  std::filesystem::remove(dir / "game" / temp_name("kept"));

  // A folder in the way fails at once, and the temporary file goes again.
  r = write_file_replace(dir / "game" / "folder", std::string_view("new"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().op(), io_op::replace);
  EXPECT_EQ(r.error().path(), path_display(dir / "game" / "folder"));
  EXPECT_EQ(names_in(dir / "game"), (std::set<std::string>{"folder", "kept"}));

  // A parent that is a file cannot become a folder.
  r = write_file_replace(dir / "file" / "inner" / "x.json", std::string_view("new"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().op(), io_op::create_folder);
  EXPECT_EQ(r.error().path(), path_display(dir / "file" / "inner"));
}

// A stale 0644 file at the temporary name must not pass its mode on: the result is 0600.
TEST(WriteFileReplace, OwnerOnlyFilesStayPrivateEvenOverAnOldTemporaryFile) {
  TempDir dir;
  write_file(dir / temp_name("tickets.json"), "stale");
  ASSERT_EQ(::chmod((dir / temp_name("tickets.json")).c_str(), 0644), 0);
  ASSERT_TRUE(write_file_replace(dir / "tickets.json", std::string_view("[]"), FileAccess::OwnerOnly));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "tickets.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(dir / "tickets.json"), "[]");
}

// Four threads each write 256 KiB of their own letter four times. The final file must equal
// exactly one thread's content and be no mix of two.
TEST(WriteFileReplace, ConcurrentWritesOfOneTargetNeverMix) {
  TempDir dir;
  const auto target = dir / "runs.json";
  constexpr int kThreads = 4;
  constexpr int kRounds = 4;
  std::vector<std::string> contents;
  for (int t = 0; t < kThreads; ++t) contents.emplace_back(256 * 1024, static_cast<char>('a' + t));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Different spellings of one path share one lock.
      const auto path = t % 2 == 0 ? target : dir / "." / "runs.json";
      for (int i = 0; i < kRounds; ++i) {
        if (!write_file_replace(path, contents[static_cast<std::size_t>(t)])) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string written = read_file(target);
  // Matching one entry of contents in full shows the last write landed whole.
  EXPECT_NE(std::find(contents.begin(), contents.end(), written), contents.end());
  // No temporary file from any thread is left behind.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"runs.json"});
}

// A record is never replaced by one its reader would refuse: at the limit it is written, one
// byte more leaves the old file and no temporary file.
TEST(WriteRecordReplace, ARecordBeyondItsReadLimitLeavesTheOldFile) {
  TempDir dir;
  const auto file = dir / "settings.json";
  write_file(file, "old");
  // With a limit of 16, a 16-byte record is written. A 17-byte record is refused as op write,
  // keeping the 16 a's and leaving no temporary file.
  ASSERT_TRUE(write_record_replace(file, std::string(16, 'a'), 16));
  EXPECT_EQ(read_file(file), std::string(16, 'a'));
  const auto refused = write_record_replace(file, std::string(17, 'b'), 16);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().op(), io_op::write);
  EXPECT_EQ(refused.error().path(), path_display(file));
  EXPECT_EQ(refused.error().os_error().text(), "larger than 16 bytes, the most it is read back with");
  EXPECT_EQ(read_file(file), std::string(16, 'a'));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(RemoveTree, RemovesEverythingUnderThePathAndNothingALinkPointsTo) {
  TempDir dir;
  const auto outside = dir / "outside";
  write_file(outside / "kept/file.txt", "kept");
  write_file(outside / "kept.txt", "kept");
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> make;  // builds the tree, returns what to remove
  };
  const Case cases[] = {
      {"a tree with links to folders and files outside it",
       [&] {
         const auto tree = dir / "tree";
         write_file(tree / "a/b/c.bin", "c");
         write_file(tree / "top.txt", "t");
         std::filesystem::create_directories(tree / "a/empty");
         // These links point outside the tree, so removal must delete the links and leave their
         // targets alone.
         std::filesystem::create_symlink(outside / "kept", tree / "a/b/to-folder");
         std::filesystem::create_symlink(outside / "kept.txt", tree / "to-file");
         // A dangling link must be removable too, even though it points nowhere.
         std::filesystem::create_symlink(dir / "nowhere", tree / "dangling");
         return tree;
       }},
      {"a link given as the path is removed as a link",
       [&] {
         std::filesystem::create_symlink(outside / "kept", dir / "link");
         return dir / "link";
       }},
      {"a plain file", [&] {
         write_file(dir / "file.bin", "x");
         return dir / "file.bin";
       }},
      {"a path that is not there", [&] { return dir / "missing/deeper"; }},
      {"a tree thousands of levels deep, far longer than a path may be",
       [&] {
         const auto tree = dir / "deep";
         std::filesystem::create_directories(tree);
         int at = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         for (int level = 0; level < 3000 && at >= 0; ++level) {
           const std::string name = "level-of-a-deep-tree-" + std::to_string(level);
           const int next = ::mkdirat(at, name.c_str(), 0755) == 0
                                ? ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : -1;
           if (level % 7 == 0) ::close(::openat(at, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
           ::close(at);
           // If mkdirat fails, next is -1, which ends the loop and trips the EXPECT that follows.
           at = next;
         }
         EXPECT_GE(at, 0) << "the tree could not be made";
         ::close(at);
         return tree;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = c.make();
    ASSERT_TRUE(remove_tree(path));
    // symlink_status makes a leftover link count as existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_EQ(read_file(outside / "kept/file.txt"), "kept");
    EXPECT_EQ(read_file(outside / "kept.txt"), "kept");
  }
}

// Of 40 folders, positions 3, 17 and 31 fail with ENOENT, ENOTDIR and ENAMETOOLONG. A
// 300-character name exceeds the usual 255-byte limit for a name. Each folder must get its own
// result at its own position, and an empty list yields an empty result.
TEST(SyncFolders, EveryFolderGetsItsOwnResultInTheOrderGiven) {
  TempDir dir;
  write_file(dir / "file", "not a folder");
  std::vector<std::filesystem::path> folders;
  std::map<std::size_t, int> failing;  // position -> errno
  for (std::size_t i = 0; i < 40; ++i) {
    if (i == 3) {
      failing[i] = ENOENT;
      folders.push_back(dir / "missing");
    } else if (i == 17) {
      failing[i] = ENOTDIR;
      folders.push_back(dir / "file");
    } else if (i == 31) {
      failing[i] = ENAMETOOLONG;
      folders.push_back(dir / std::string(300, 'n'));
    } else {
      folders.push_back(dir / ("f" + std::to_string(i)));
      std::filesystem::create_directory(folders.back());
    }
  }
  const std::vector<Result<void>> results = sync_folders(folders);
  ASSERT_EQ(results.size(), folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    SCOPED_TRACE(folders[i].filename().string().substr(0, 20));
    if (const auto it = failing.find(i); it != failing.end()) {
      ASSERT_FALSE(results[i].has_value());
      EXPECT_EQ(results[i].error().op(), io_op::flush);
      // The error path is compared with the raw path here, not with path_display.
      EXPECT_EQ(results[i].error().path(), folders[i]);
      EXPECT_EQ(results[i].error().os_error().code, it->second);
    } else {
      EXPECT_TRUE(results[i].has_value()) << results[i].error().display();
    }
  }
  EXPECT_TRUE(sync_folders({}).empty());
}

// Reads whatever stands at the path on a thread of its own, so a read that blocks (a FIFO without
// a writer) fails the test instead of hanging the suite: the FIFO is then opened for writing
// and closed, which ends the blocked open or read.
Result<std::vector<std::uint8_t>> read_bounded(const std::filesystem::path& path, std::uint64_t max_bytes,
                                               LinkRule links) {
  // std::launch::async forces a separate thread, so wait_for can time out while the read stays
  // blocked.
  auto pending = std::async(std::launch::async, [&] { return read_whole_file(path, max_bytes, links); });
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "reading " << path << " blocked";
    // Opening the FIFO for writing, then closing it, lets a reader blocked on it continue.
    // pending.get() then returns that read's result.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return pending.get();
}

TEST(ReadWholeFile, OnlyARegularFileWithinTheLimitIsRead) {
  TempDir dir;
  write_file(dir / "four", "1234");
  write_file(dir / "empty", "");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink(dir / "four", dir / "link");
  std::filesystem::create_symlink(dir / "fifo", dir / "fifo-link");

  // A refusal that carries no OS error has a code of 0.
  constexpr std::string_view kNotRegular = "not a regular file";
  constexpr int kNoCode = 0;
  struct Case {
    std::string name;
    std::uint64_t max_bytes;
    LinkRule links;
    std::optional<std::string> content;  // none: refused with `code` and `message`
    int code = kNoCode;
    std::string_view message = {};
  };
  // A limit equal to the size passes, and one byte less is refused. An empty file passes with a
  // limit of 0. A FIFO, a folder and /dev/zero are refused without being read. A link is refused
  // when links are refused, even when it points to a regular file.
  const Case cases[] = {
      {"four", 4, LinkRule::Refuse, "1234"},
      {"four", 3, LinkRule::Refuse, std::nullopt, kNoCode, "larger than 3 bytes"},
      {"empty", 0, LinkRule::Refuse, ""},
      {"missing", 4, LinkRule::Follow, std::nullopt, ENOENT},
      {"folder", 4, LinkRule::Follow, std::nullopt, kNoCode, kNotRegular},
      {"fifo", 4, LinkRule::Follow, std::nullopt, kNoCode, kNotRegular},
      {"fifo-link", 4, LinkRule::Follow, std::nullopt, kNoCode, kNotRegular},
      {"zero", 4, LinkRule::Follow, std::nullopt, kNoCode, kNotRegular},
      {"zero", 4, LinkRule::Refuse, std::nullopt, kNoCode, "a link, not a regular file"},
      {"link", 4, LinkRule::Follow, "1234"},
      {"link", 4, LinkRule::Refuse, std::nullopt, kNoCode, "a link, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.links == LinkRule::Refuse ? " (no links)" : ""));
    const auto read = read_bounded(dir / c.name, c.max_bytes, c.links);
    if (c.content) {
      ASSERT_TRUE(read.has_value()) << read.error().display();
      EXPECT_EQ(std::string(read->begin(), read->end()), *c.content);
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().op(), io_op::read);
    EXPECT_EQ(read.error().path(), path_display(dir / c.name));
    EXPECT_EQ(read.error().os_error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(read.error().display(), "could not read " + path_display(dir / c.name) + ": " + std::string(c.message));
    }
  }
}

// The limit must apply to the bytes actually read, not to the size the file reports.
TEST(ReadWholeFile, AFileThatReportsNoSizeIsStillHeldToTheLimit) {
  // /proc files say they are empty and are as long as their content happens to be.
  const auto whole = read_whole_file("/proc/self/status", kRecordFileLimit);
  ASSERT_TRUE(whole.has_value()) << whole.error().display();
  ASSERT_GT(whole->size(), 16u);
  const auto cut = read_whole_file("/proc/self/status", 16);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().display(), "could not read /proc/self/status: larger than 16 bytes");
}

// The id of a process that has ended: the child is reaped, so no running process has it until
// the system hands it out again, long after this test.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Files named <name>.tmp<id of an ended process> are removed, and that includes a link, which is
// removed as the link itself. So is a digit run too long to be any process's id. Every file kept
// is kept for a different reason: a live id, a non-numeric or signed suffix, an empty stem,
// another suffix, or text after the digits.
TEST(RemoveLeftoverTemporaries, OnlyTheTemporaryFilesOfEndedWritersGo) {
  TempDir dir;
  const std::string dead = std::to_string(ended_process());
  const std::string alive = std::to_string(::getpid());
  const std::vector<std::string> leftovers = {"settings.json.tmp" + dead, "state.json.tmp" + dead,
                                              "link.tmp" + dead, "x.tmp99999999999999999999"};
  const std::vector<std::string> kept = {"settings.json",     "settings.json.tmp" + alive, "notes.tmp",
                                         ".tmp" + dead,       "a.tmp12b",                  "a.tmp-1",
                                         "a.copy" + dead,     "a.tmp" + dead + ".bak"};
  for (const auto& name : leftovers) {
    if (name.starts_with("link")) {
      std::filesystem::create_symlink(dir / "settings.json", dir / name);
    } else {
      write_file(dir / name, "partial");
    }
  }
  for (const auto& name : kept) write_file(dir / name, "kept");
  // A folder with a temporary-style name stays, and files in subfolders are not examined.
  std::filesystem::create_directory(dir / ("folder.tmp" + dead));
  write_file(dir / "below" / ("deeper.json.tmp" + dead), "not this folder's");
  std::filesystem::create_symlink(dir / "below", dir / "linked");

  auto removed = remove_leftover_temporaries(dir.path());
  std::ranges::sort(removed);
  auto want = leftovers;
  std::ranges::sort(want);
  EXPECT_EQ(removed, want);
  std::set<std::string> left(kept.begin(), kept.end());
  left.insert({"folder.tmp" + dead, "below", "linked"});
  EXPECT_EQ(names_in(dir.path()), left);
  // A link at the folder is not followed, and a missing folder is nothing to do.
  EXPECT_TRUE(remove_leftover_temporaries(dir / "linked").empty());
  EXPECT_TRUE(present(dir / "below" / ("deeper.json.tmp" + dead)));
  EXPECT_TRUE(remove_leftover_temporaries(dir / "missing").empty());
}

// A path that does not exist yet is measured at its nearest existing ancestor, the temporary
// folder itself. The 64 MiB tolerance absorbs other writers.
TEST(QueryFreeSpace, MeasuresTheNearestExistingAncestor) {
  TempDir dir;
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &vfs), 0);
  const double expected = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
  for (const auto& path : {dir.path(), dir / "not" / "there" / "yet"}) {
    const auto free = query_free_space(path);
    ASSERT_TRUE(free.has_value()) << free.error().display();
    // Other programs write meanwhile; the same file system is all that matters.
    EXPECT_NEAR(static_cast<double>(*free), expected, 64.0 * 1024 * 1024);
  }
  // A relative path with no existing ancestor at all has nothing to measure.
  const auto none = query_free_space("tarvo-no-such-folder-3141/inner");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().op(), io_op::query_free_space);
  EXPECT_EQ(none.error().path(), "");
}

}  // namespace
}  // namespace tarvo::core
