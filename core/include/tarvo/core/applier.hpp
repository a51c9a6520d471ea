#pragma once
// Staging the files of an update: chunks are fetched and verified, or read from local files,
// and written into the target build's staging folder, where the commit later finds every file
// complete. A stopped pass leaves its work on disk and the next pass for the same build resumes
// from it: files named in the completion log `done.log` are taken as finished, and partly
// written files are verified chunk by chunk.
//
//   <install>/.tarvo/staging/<buildId>/files/...         the staged files, at their final size
//   <install>/.tarvo/staging/<buildId>/manifest.json.zst the target manifest, as published
//   <install>/.tarvo/staging/<buildId>/done.log          one completed path per line (LF)

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tarvo/core/error.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/core/planner.hpp"
#include "tarvo/core/progress.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core {

namespace applier_detail {
class CompletionBatch;
}

// ---- chunk fetch and verify ----------------------------------------------------------------

// Downloads of one chunk object before its last verification failure is returned.
inline constexpr unsigned kChunkDownloadAttempts = 3;

// Decompresses a chunk object into exactly `expected` bytes. Integrity "zstd: {}" when the
// object is not zstd or would decode to more, "chunk decoded to {} bytes, expected {}" when it
// decodes to fewer. Any thread.
Result<Bytes> decode_chunk(std::span<const std::uint8_t> object, std::uint64_t expected);

// The same into a caller's buffer, which is resized to `expected` and keeps its capacity from
// call to call. On failure the buffer's content is unspecified.
Result<void> decode_chunk_into(std::span<const std::uint8_t> object, std::uint64_t expected, Bytes& out);

// Downloads `chunk`'s object of game `game` from `source`, decodes it and checks its BLAKE3 id;
// an object that fails either is downloaded again, three downloads in all, each rejected
// object's bytes given back to DownloadDone (which receives every delta of the fetch) and
// logged as "chunk {} failed verification, downloading again". A failing fetch (Cancelled
// through `control` included) is returned at once. After three rejections: the last
// verification error (Integrity "chunk {}" for a wrong hash). Called by the apply pipeline's
// download workers, several at once; blocks the calling thread.
Result<Bytes> fetch_chunk_verified(DownloadSource& source, std::string_view game, const ManifestChunk& chunk,
                                   const TransferControl& control, ProgressState& progress);

// The same into a caller's buffer (see decode_chunk_into); the workers keep one each.
Result<void> fetch_chunk_verified_into(DownloadSource& source, std::string_view game, const ManifestChunk& chunk,
                                       const TransferControl& control, ProgressState& progress, Bytes& out);

// ---- the shared state of one apply pass ----------------------------------------------------

// An open file descriptor, closed when the object goes away.
using FileHandle = platform::UniqueFd;

// One file being built, in the order of the plan's `rebuild` list; a ChunkTarget's `file` is
// its position in ApplyContext::files.
struct StagedFile {
  std::string path;                  // as in the target manifest; done.log records exactly this
  std::filesystem::path staged_path;  // <staging>/files joined with `path`
  std::uint64_t size = 0;
  // Bytes a worker left with the file's writer, to be written at `offset`.
  struct QueuedWrite {
    std::uint64_t offset = 0;
    Bytes bytes;
  };
  // Guards `handle` and the writer's state below. The handle is opened by a writer that finds
  // none and taken away when the file is completed, or closed when its writer stops while the
  // pass already keeps its most files open between writes; the writer copies the pointer and
  // writes without the lock; the file closes with the last copy.
  std::mutex lock;
  std::shared_ptr<FileHandle> handle;
  bool kept_open = false;  // the handle counts in ApplyContext::kept_open
  // One writer at a time (write_chunk_targets): whether one is at work, the bytes others left
  // with it and their sum; `room` wakes a worker waiting for the sum to fall below its bound.
  bool writing = false;
  std::vector<QueuedWrite> queued;
  std::uint64_t queued_bytes = 0;
  std::condition_variable room;
  // Targets of this file still to be written in this pass; the writer that takes it to 0
  // completes the file.
  std::atomic<std::uint32_t> remaining{0};
};

// What the caller of an apply pass chooses. Built by the update driver for each pass.
struct ApplyOptions {
  TransferControlPtr stop;  // the job's flag; setting it cancels the pass (must not be null)
  ProgressState& progress;
  std::uint64_t download_workers = 1;  // download-and-write workers; 0 is taken as 1
  std::uint64_t threads = 1;           // re-check pool and reuse workers; 0 is taken as 1
  const FileCalls& calls = FileCalls::system();  // the flush of each completed staged file
};

// The state that every thread of one apply pass shares, lent to them for the whole pass.
struct ApplyContext {
  std::vector<StagedFile> files;
  // Per PlannedChunk (same index as plan.planned): its targets still to be written.
  std::vector<std::vector<ChunkTarget>> pending;
  const UpdatePlan& plan;
  DownloadSource& source;
  std::filesystem::path install_dir;  // the folder of a ChunkLocation that names none
  ProgressState& progress;
  TransferControl stop;  // the pass's own: set by the first failure or by a cancel of the job
  std::mutex done_log_lock;
  std::unique_ptr<FileHandle> done_log;  // done.log, open for appending
  const FileCalls& calls = FileCalls::system();
  // While the workers run: where finished files go to be flushed and logged in batches. None:
  // each is completed on the spot (append_done_log).
  applier_detail::CompletionBatch* batch = nullptr;
  std::mutex failure_lock;
  std::optional<CoreError> failure;  // what the pass will report
  // Staged files left open between their writes, at most kKeptOpen: a chunk that lands in many
  // files (a header they share) would otherwise open every one of them until its last chunk.
  static constexpr std::size_t kKeptOpen = 16;
  std::atomic<std::size_t> kept_open{0};
};

// Writes a chunk's decoded, verified `bytes` at each of its pending targets with positioned
// writes, opening a staged file that has no open handle (the file must exist; it is not
// created); a file whose writer stops before its last chunk stays open only while few others do.
// A file has one writer at a time: when another worker is writing it, the bytes are copied and
// left with that writer (up to 4 MiB per file; beyond, the call waits), and the call goes on.
// The write that finishes a file hands it to the context's batch, or completes it with
// append_done_log when there is none. Io "open" or "write" with
// the staged path ("write returned 0 bytes" when nothing was written), or the completion's
// error; the chunk's later targets are then left unwritten. A write of bytes left with a
// writer fails in the writer's call. Called by both kinds of apply
// worker, concurrently.
Result<void> write_chunk_targets(ApplyContext& context, std::size_t chunk, std::span<const std::uint8_t> bytes);

// Completes file `file` of the context: takes its handle away and flushes it to disk (through
// the context's `calls`), then appends its path and LF to done.log and adds 1 to FilesDone. Io
// "flush" with the staged path: the file stays unlogged and is removed, so the next pass writes
// it anew rather than re-check bytes that may live only in memory. Io "write" with the path text
// "done.log". Called by
// write_chunk_targets, and by apply_plan for files that had nothing left to write.
Result<void> append_done_log(ApplyContext& context, std::size_t file);

// Keeps `error` as the pass's failure when none is kept yet or the kept one is Cancelled and
// `error` is not; sets the context's stop in every case. Any thread.
void record_apply_failure(ApplyContext& context, CoreError error);

// The entries of a done.log: its non-empty lines (LF removed, then one CR before it), read up
// to the first read error or the first line that is not UTF-8. A last line without its LF is
// an append that stopped part-way and is no entry. A missing or unreadable file is an empty
// set. Never fails. Called by apply_plan before it opens the log for appending.
std::unordered_set<std::string> read_done_log(const std::filesystem::path& path);

// ---- the pass -----------------------------------------------------------------------------

// Fills the staged files: downloads the chunks of `download` (PlannedChunk indices) and reads
// the chunks of each group of `reuse_groups` (PlannedChunk indices of one source file, in
// ascending offset) from local files, writing both through write_chunk_targets. A reused chunk
// that cannot be read or is wrong is downloaded instead ("cannot reuse {}: {}" is logged once
// for a source file that cannot be opened). Runs one watcher that turns a cancel of the job into
// the context's stop, max(download_workers, 1) download workers and max(threads, 1) reuse
// workers, and returns when all have ended; the outcome is left in the context (`failure`, the
// files' `remaining`). Called by apply_plan on its thread.
void run_apply_pipeline(const std::vector<std::size_t>& download, const std::vector<std::vector<std::size_t>>& reuse_groups,
                        ApplyContext& context, const ApplyOptions& options);

// Leaves every file of `plan.rebuild` complete and logged in the target build's staging folder
// under `install_dir`, resuming whatever an earlier pass for the same build left there and
// removing the staging folders of other builds. Before any worker starts, done.log keeps only
// the entries of files taken as complete, on whole lines (an entry of a file made again or
// found short goes). The game folder itself is only read. Sets the
// phases verifying (when partly written files are re-checked), then downloading or applying.
// Errors: Cancelled when the job's stop is set (it wins over everything), else the first failure
// of any step or worker, else InvalidData "{} was not fully staged". Runs on the job thread and
// blocks it; its threads are joined before it returns. Called by the update driver.
Result<void> apply_plan(const std::filesystem::path& install_dir, const UpdatePlan& plan, DownloadSource& source,
                        const ApplyOptions& options);

// The bytes that earlier passes already staged for `plan`: for each file of `rebuild`, the
// staged file's length, or its allocated bytes when fewer (a sparse file); entries that are
// missing or not plain files count nothing. Opens and changes nothing. Called by the update
// driver for its free-space check, on the job thread.
std::uint64_t staged_bytes(const std::filesystem::path& install_dir, const UpdatePlan& plan);

// What an interrupted pass left staged, as far as it can be told mostly without reading the
// files: for the paused view of a download a new start of the launcher finds.
struct StagedShare {
  std::string build_id;
  // In the measure of the job's progress counters, so a paused view and the resumed job agree:
  // the stored sizes of the chunks the job downloads and the decoded sizes of those it copies
  // (the installed build, an unstaged file of the target or a folder it reuses holds them);
  // kept are those whose every place in a staged file holds data, never more than the resumed
  // pass finds right.
  std::uint64_t download_kept = 0;
  std::uint64_t download_total = 0;
  std::uint64_t local_kept = 0;
  std::uint64_t local_total = 0;
  std::uint64_t kept_files = 0;   // files done.log names at their full size
  std::uint64_t total_files = 0;  // files that stand staged
  bool by_extents = false;        // the file system told written bytes of files not yet logged
  friend bool operator==(const StagedShare&, const StagedShare&) = default;
};

// The share of the staging folder under `install_dir` whose manifest was written last (a pass
// removes every other build's folder when it starts). Each file of that manifest that stands
// staged as a plain file counts toward the files; one done.log names at its full size is kept
// whole; in any other the places that hold data count, told by the file system (lseek SEEK_DATA
// / SEEK_HOLE: a staged file is reserved whole before chunks are written into it, and reserved
// blocks read as holes), on the file systems known to report reserved blocks so (ext4, xfs,
// btrfs, f2fs, tmpfs, overlayfs); elsewhere such a file keeps nothing, since reserving may have
// written zeros. The bytes are the job's, chunk by chunk (see StagedShare): `reuse_folders` are
// the job's own (a move's old folder), whose installed build of the same game it copies from.
// The next pass re-checks those bytes chunk by chunk and keeps the right ones. None when no
// staging folder holds a manifest that reads. Reads the manifests and the log and asks each
// staged file's size and extents; reads a staged chunk's bytes only where it has no block of its
// own (a written neighbour's block holds data). Any thread; called by the update
// check when it shows a download a new start found as paused.
std::optional<StagedShare> staged_share(const std::filesystem::path& install_dir,
                                        std::span<const ReuseFolder> reuse_folders = {});

// The paused view of `share` for a job of `kind`: the snapshot its resumed run starts from, with
// the same figures and percent.
ProgressSnapshot staged_progress(JobKind kind, const StagedShare& share);

}  // namespace tarvo::core
