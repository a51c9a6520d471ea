// The layer every apply worker shares: positioned writes into staged files, completing a file
// into done.log, keeping the pass's first failure, and reading done.log back on a resume.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "apply_support.hpp"
#include "fake_clock.hpp"
#include "tarvo/core/applier.hpp"
#include "tarvo/core/fsutil.hpp"

namespace tarvo::core {
namespace {

namespace fs = std::filesystem;
using Entries = std::unordered_set<std::string>;

// Each case writes a done.log and compares the set read back. The cases cover these rules: one CR
// before the LF is stripped, blank lines are skipped, duplicates collapse, reading stops at the
// first line that is not UTF-8, and a last line without its LF is dropped.
TEST(ReadDoneLog, TakesEveryWholeLineUpToTheFirstDamagedOne) {
  const std::string long_path = std::string(9000, 'x') + "/file.bin";  // crosses the read buffer
  struct Case {
    const char* name;
    std::string content;
    Entries entries;
  };
  const Case cases[] = {
      {"one entry per line", "data/a.bin\nb.exe\n", {"data/a.bin", "b.exe"}},
      {"a CR before the LF is dropped", "a.txt\r\nb.txt\r\n", {"a.txt", "b.txt"}},
      {"only one CR before the LF is dropped", "a.txt\nb.txt\r\r\n", {"a.txt", "b.txt\r"}},
      {"empty lines are skipped", "a.txt\n\n\r\nb.txt\n", {"a.txt", "b.txt"}},
      {"spaces are kept", " a.txt \n", {" a.txt "}},
      {"a repeated entry is one entry", "a.txt\na.txt\n", {"a.txt"}},
      {"reading stops at a line that is not UTF-8", "a.txt\nb.txt\nc\xff.txt\nd.txt\n", {"a.txt", "b.txt"}},
      // An append stopped mid-line can leave the path of another file of the build.
      {"a last line without its LF is no entry", "a.txt\nlib/x.so", {"a.txt"}},
      {"a last line ending in CR without LF is no entry", "a.txt\nb.txt\r", {"a.txt"}},
      {"an entry longer than the read buffer", "a.txt\n" + long_path + "\nb.txt\n", {"a.txt", long_path, "b.txt"}},
      {"non-ASCII paths", "d\xc3\xa9j\xc3\xa0/\xe2\x82\xac.txt\n", {"d\xc3\xa9j\xc3\xa0/\xe2\x82\xac.txt"}},
      {"an empty file", "", {}},
  };
  test::TempDir dir;
  // The same folder serves every case; done.log is overwritten each time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "done.log", c.content);
    EXPECT_EQ(read_done_log(dir / "done.log"), c.entries);
  }
}

// A missing log, a folder and a link each yield an empty set rather than an error.
TEST(ReadDoneLog, ALogThatCannotBeReadIsEmpty) {
  test::TempDir dir;
  test::write_file(dir / "elsewhere.log", "a.txt\n");
  // The link leads to a readable log holding an entry, so an empty result shows the link was not
  // followed.
  fs::create_symlink(dir / "elsewhere.log", dir / "linked.log");
  fs::create_directory(dir / "folder.log");
  EXPECT_EQ(read_done_log(dir / "missing.log"), Entries{});
  EXPECT_EQ(read_done_log(dir / "folder.log"), Entries{});
  EXPECT_EQ(read_done_log(dir / "linked.log"), Entries{}) << "a link was not written by the pass";
}

// A hand-made pass over staged files of given sizes, with a done.log open for appending.
struct Pass {
  test::TempDir dir;
  test::FakeClock clock;
  // No progress sink, and a fake clock; files_done() reads the FilesDone counter kept here.
  ProgressState progress{nullptr, JobKind::Install, clock};
  UpdatePlan plan;
  test::HookedSource source{dir.path()};
  std::unique_ptr<ApplyContext> context;

  // sizes gives each staged file's path and length. pending is indexed by chunk, and each
  // ChunkTarget is {offset, file index}. For example, {{0,0},{6,0},{4,1}} writes chunk 0 at
  // offsets 0 and 6 of file 0 and at offset 4 of file 1.
  Pass(const std::vector<std::pair<std::string, std::uint64_t>>& sizes, std::vector<std::vector<ChunkTarget>> pending,
       int log_flags = O_WRONLY | O_APPEND | O_CREAT, const FileCalls& calls = FileCalls::system()) {
    std::vector<StagedFile> files(sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      files[k].path = sizes[k].first;
      files[k].staged_path = dir / "files" / sizes[k].first;
      files[k].size = sizes[k].second;
      // Staged files start as zeros of their full size, so positioned writes land inside existing
      // bytes.
      test::write_file(files[k].staged_path, std::string(sizes[k].second, '\0'));
    }
    // remaining counts the targets still owed to each file. In the first test, a.bin gets 2 from
    // chunk 0, and b.bin gets 1 from chunk 0 and 1 from chunk 1.
    for (const auto& targets : pending) {
      for (const ChunkTarget& t : targets) files[t.file].remaining.fetch_add(1);
    }
    // done.log exists before it is opened, so flags without O_CREAT still open it. With O_RDONLY,
    // every append to it fails.
    test::write_file(log(), "");
    context.reset(new ApplyContext{.files = std::move(files),
                                   .pending = std::move(pending),
                                   .plan = plan,
                                   .source = source,
                                   .install_dir = dir.path(),
                                   .progress = progress,
                                   .done_log = std::make_unique<FileHandle>(::open(log().c_str(), log_flags, 0666)),
                                   .calls = calls});
  }
  fs::path log() const { return dir / "done.log"; }
  std::string staged(std::size_t k) const { return test::read_file(context->files[k].staged_path); }
  std::uint64_t files_done() const { return progress_value(progress, ProgressCounter::FilesDone); }
};

// Views the string's characters as bytes without copying, so the string must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(WriteChunkTargets, WritesEveryTargetAndCompletesAFileOnItsLastOne) {
  // Chunk 0 goes twice into a.bin and once into b.bin; chunk 1 finishes b.bin.
  Pass pass({{"data/a.bin", 10}, {"b.bin", 8}}, {{{0, 0}, {6, 0}, {4, 1}}, {{0, 1}}});
  ApplyContext& ctx = *pass.context;

  // Chunk 0 fills a.bin at offsets 0 and 6, leaving zeros between. That takes a.bin's remaining
  // from 2 to 0, which completes it: its handle is released, it is logged and counted. b.bin drops
  // from 2 to 1 and stays open.
  ASSERT_TRUE(write_chunk_targets(ctx, 0, bytes("abcd")));
  EXPECT_EQ(pass.staged(0), std::string("abcd\0\0abcd", 10));
  EXPECT_EQ(ctx.files[0].remaining.load(), 0u);
  EXPECT_EQ(ctx.files[0].handle, nullptr) << "a completed file gives its handle up";
  EXPECT_EQ(ctx.files[1].remaining.load(), 1u);
  EXPECT_NE(ctx.files[1].handle, nullptr) << "an unfinished file keeps its handle";
  EXPECT_EQ(test::read_file(pass.log()), "data/a.bin\n");
  EXPECT_EQ(pass.files_done(), 1u);

  // Chunk 1 fills offset 0 of b.bin, in front of the "abcd" from chunk 0, and completes it.
  ASSERT_TRUE(write_chunk_targets(ctx, 1, bytes("wxyz")));
  EXPECT_EQ(pass.staged(1), "wxyzabcd");
  EXPECT_EQ(ctx.files[1].handle, nullptr);
  EXPECT_EQ(test::read_file(pass.log()), "data/a.bin\nb.bin\n");
  EXPECT_EQ(pass.files_done(), 2u);
}

TEST(WriteChunkTargets, FailuresNameTheFileAndLeaveItUnlogged) {
  struct Case {
    const char* name;
    int log_flags;
    std::function<void(const fs::path& staged, const fs::path& dir)> arrange;
    std::function<std::string(const fs::path& staged)> error;
  };
  // Each case breaks one step: opening the staged file, or appending its line to done.log.
  const Case cases[] = {
      {"the staged file is gone", O_WRONLY | O_APPEND, [](const fs::path& staged, const fs::path&) { fs::remove(staged); },
       [](const fs::path& staged) {
         return "could not open " + staged.string() + ": No such file or directory (os error 2)";
       }},
      {"a link planted at the staged file is not written through", O_WRONLY | O_APPEND,
       [](const fs::path& staged, const fs::path& dir) {
         test::write_file(dir / "victim", "precious");
         fs::remove(staged);
         fs::create_symlink(dir / "victim", staged);
       },
       [](const fs::path& staged) {
         return "could not open " + staged.string() + ": Too many levels of symbolic links (os error 40)";
       }},
      {"done.log refuses the entry", O_RDONLY, [](const fs::path&, const fs::path&) {},
       [](const fs::path&) { return std::string("could not write done.log: Bad file descriptor (os error 9)"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pass pass({{"a.bin", 4}}, {{{0, 0}}}, c.log_flags);
    const fs::path staged = pass.context->files[0].staged_path;
    c.arrange(staged, pass.dir.path());
    auto written = write_chunk_targets(*pass.context, 0, bytes("abcd"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), c.error(staged));
    // In every case the file is neither logged nor counted as done.
    EXPECT_EQ(test::read_file(pass.log()), "");
    EXPECT_EQ(pass.files_done(), 0u);
    // Only the link case creates the victim.
    if (fs::exists(pass.dir / "victim")) {
      EXPECT_EQ(test::read_file(pass.dir / "victim"), "precious");
    }
  }
}

// The flush that fails after the writes: the pages still read back right from memory, so only
// removing the file keeps a later re-check from taking bytes that never reached the disk.
TEST(AppendDoneLog, AFileWhoseFlushFailedIsRemovedAndLeftUnlogged) {
  // Only flush is overridden; it returns the error code itself, which the message renders as an
  // I/O error.
  struct FailingFlush final : FileCalls {
    int flush(int) const override { return EIO; }
  };
  const FailingFlush failing;
  struct Case {
    const char* name;
    std::function<Result<void>(ApplyContext&)> complete;
  };
  // Both ways a file completes: by its last chunk in this pass, or by append_done_log directly for
  // a file found whole.
  const Case cases[] = {
      {"the last chunk written in this pass", [](ApplyContext& ctx) { return write_chunk_targets(ctx, 0, bytes("abcd")); }},
      {"a file found whole on disk", [](ApplyContext& ctx) { return append_done_log(ctx, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pass pass({{"a.bin", 4}}, {{{0, 0}}}, O_WRONLY | O_APPEND | O_CREAT, failing);
    const fs::path staged = pass.context->files[0].staged_path;
    auto completed = c.complete(*pass.context);
    ASSERT_FALSE(completed);
    EXPECT_EQ(completed.error().display(), "could not flush " + staged.string() + ": Input/output error (os error 5)");
    // The file whose flush failed is deleted rather than left for a later check.
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(test::read_file(pass.log()), "");
    EXPECT_EQ(pass.files_done(), 0u);
  }
}

// record_apply_failure keeps the first failure that is not a cancel. A cancel is reported only
// when nothing else was recorded; a later real failure replaces it.
TEST(RecordApplyFailure, ThePassReportsItsFirstRealFailure) {
  const CoreError write = CoreError::io("write", std::string("a.bin"), platform::OsError::from_errno(28));
  const CoreError http = CoreError::http_status(503, "http://127.0.0.1/x");
  const CoreError cancelled = CoreError::cancelled();
  struct Case {
    const char* name;
    std::vector<CoreError> recorded;
    CoreError reported;
  };
  const Case cases[] = {
      {"the first of two failures", {write, http}, write},
      {"a failure after a cancel replaces it", {cancelled, write}, write},
      {"a cancel after a failure is dropped", {http, cancelled, write}, http},
      {"only cancels", {cancelled, cancelled}, cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pass with no files and no chunks is enough to record failures into.
    Pass pass({}, {});
    for (const CoreError& e : c.recorded) {
      record_apply_failure(*pass.context, e);
      // Every recorded error, a cancel included, trips the shared stop.
      EXPECT_TRUE(pass.context->stop.cancelled()) << "every failure stops the other workers";
    }
    ASSERT_TRUE(pass.context->failure);
    EXPECT_EQ(pass.context->failure->display(), c.reported.display());
  }
}

}  // namespace
}  // namespace tarvo::core
