#pragma once
// Pieces of the apply pass shared by its source files; not part of the public surface.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tarvo/core/applier.hpp"

namespace tarvo::core::applier_detail {

inline constexpr std::string_view kLogTarget = "tarvo_core::applier";

// What the pass found at a staged file's place before it started.
enum class StagedState : std::uint8_t {
  Created,   // made anew at its full size: every target will be written
  Complete,  // named in done.log with the right size: taken as finished, not read
  Partial,   // a plain file not proved complete: its targets are verified on disk
};

// Whether an entry of the staging area, as lstat or fstat describe it, can be taken as the
// pass's own: this user owns it and nobody else may write it (a group of the user's own may, as
// on a drive mounted with umask 002 for that group). Anything else may have been put there, or
// be changed now, by another account: it is made anew, never used. `path` names the entry (not a
// link) for its ACL; the second form judges the entry open at `fd`.
bool made_by_this_user(const struct stat& st, const char* path);
bool made_by_this_user(int fd, const struct stat& st);

// The mode of a staged file while it is staged: the player's alone. The commit gives it the
// build's mode before moving it into place.
inline constexpr mode_t kStagedFileMode = 0600;

// What a done.log holds: its entries (as read_done_log gives them), and whether the file is
// exactly those lines: false when it ends in a cut line, or holds lines past a damaged one.
struct DoneLog {
  std::unordered_set<std::string> entries;
  bool whole = false;
};

// Reads done.log at `path` (not through a link); a missing file has no entries and is whole. A
// file another account owns or may write names nothing: it has no entries and is not whole, so
// the pass replaces it.
// Only a regular file is read, opened without waiting (a FIFO there would hold the caller for
// good), and no further than `limit` bytes: a longer file gives the entries before the limit and
// is not whole. Called by read_done_log, staged_share and apply_plan.
DoneLog read_done_log_lines(const std::filesystem::path& path, std::uint64_t limit);

// The most bytes a done.log of `manifest` holds: each path once with a CR and an LF.
std::uint64_t done_log_limit(const Manifest& manifest);

// A staged file whose last chunk was written, with the descriptor its writes went through (none
// when this pass wrote nothing into it).
struct Completed {
  std::size_t file = 0;
  std::shared_ptr<FileHandle> handle;
};

// Flushes every file of `batch` (closing its descriptor), then names the flushed ones in
// done.log with one write and adds them to FilesDone. A file whose flush failed is removed and
// left unlogged, so the next pass writes it anew; the first such failure is returned (Io
// "flush" with the staged path) after the others were logged. Io "write" "done.log" when the
// log refuses the lines. Called by append_done_log and by the batch's thread.
Result<void> complete_files(ApplyContext& context, std::vector<Completed>& batch);

// The thread that completes finished staged files in batches for the apply pipeline. A batch
// closes at 32 MiB of files, kBatchFiles files or one second after its first file, and at
// finish(); write-back of each file starts as it is added. Each file keeps its descriptor until
// it is flushed, so a worker that finds the next batch full while the thread still flushes the
// last one waits for it: at most two batches of files are open, however fast chunks arrive.
// Failures go to record_apply_failure.
class CompletionBatch {
 public:
  explicit CompletionBatch(ApplyContext& context);
  ~CompletionBatch();
  CompletionBatch(const CompletionBatch&) = delete;
  CompletionBatch& operator=(const CompletionBatch&) = delete;

  // Starts the thread; throws what std::thread throws. On the pipeline's thread.
  void start();
  // Takes a finished file; waits while the next batch is full. Any worker thread.
  void add(std::size_t file, std::shared_ptr<FileHandle> handle);
  // Completes what is left and ends the thread, once no worker adds any more.
  void finish();

 private:
  void run();

  ApplyContext& context_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable room_;  // the thread took the pending batch
  std::vector<Completed> pending_;
  std::uint64_t pending_bytes_ = 0;
  std::chrono::steady_clock::time_point first_at_;
  bool closing_ = false;
  std::thread thread_;
};

// Looks at `file`'s staged path without following a link there and makes the file when it is
// missing or is not a plain file (a link or other special entry is removed first; a folder is
// left and makes the creation fail). Io "create folder" (parent), "create", "allocate" (staged
// path). On the apply pass's thread, one file after another.
Result<StagedState> prepare_staged_file(const StagedFile& file, const std::unordered_set<std::string>& done);

// Sets the length of the open file `fd`, now `length` bytes long, to `size`, with the blocks
// allocated so that writes at any offset never run out of room; where the file system cannot
// allocate ahead, the length alone is set and the file stays sparse. Io "allocate" with `path`.
Result<void> set_staged_length(int fd, std::uint64_t length, std::uint64_t size, const std::filesystem::path& path);

// Reads exactly `buffer.size()` bytes at `offset` with positioned reads (no shared file
// position moves); false on a failure or an early end.
bool read_exactly(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset);

// One chunk target to re-check: positions in plan.planned and in that chunk's `targets`.
struct CheckPair {
  std::size_t chunk = 0;
  std::size_t target = 0;
  friend bool operator==(const CheckPair&, const CheckPair&) = default;
};

// What the jobs of one re-check share besides the progress counters: the first failure, and a
// flag that tells the jobs still waiting to do nothing.
struct Recheck {
  const TransferControl& job_stop;
  ProgressState& progress;
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::optional<CoreError> failure;

  void fail(CoreError error);
};

// One job of the re-check pool: brings a partly written staged file back to its full length and
// returns the pairs of `checks` whose bytes on disk have the chunk's digest, reading only those
// bytes. A pair that cannot be read counts as wrong. Io "open", "inspect", "allocate" with the
// staged path; Cancelled when the job's stop is set. Adds each chunk's size to CheckDone.
Result<std::vector<CheckPair>> verify_staged_file(const StagedFile& file, const std::vector<CheckPair>& checks,
                                                  const UpdatePlan& plan, Recheck& recheck);

// The decoded sizes of the chunks of every pair in `checks`.
std::uint64_t check_total_bytes(const std::vector<std::vector<CheckPair>>& checks, const UpdatePlan& plan);

// Reuse groups keyed by their source file's full path, in key order (byte-wise), each group's
// chunks sorted by their offset in that file (equal offsets keep their order).
std::vector<std::vector<std::size_t>> sort_reuse_groups(std::map<std::string, std::vector<std::size_t>> groups,
                                                        const UpdatePlan& plan);

}  // namespace tarvo::core::applier_detail
