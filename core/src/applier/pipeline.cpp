// The worker threads of an apply pass: reuse workers read chunks from local files, download
// workers fetch the rest, and a watcher turns a cancel of the job into a stop of the pass.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <thread>

#include "applier/detail.hpp"
#include "applier/work_queue.hpp"
#include "tarvo/core/digest.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

namespace {

using applier_detail::kLogTarget;
using applier_detail::read_exactly;
using applier_detail::WorkQueue;
using Group = std::vector<std::size_t>;

constexpr std::chrono::milliseconds kCancelPoll{50};

// Set once every worker has ended; wakes the watcher at once instead of after its next poll.
struct DoneSignal {
  std::mutex lock;
  std::condition_variable wake;
  bool done = false;

  void set() {
    {
      std::lock_guard guard(lock);
      done = true;
    }
    wake.notify_all();
  }
};

// Moving a chunk that cannot be reused over to the download side. Only the reuse workers lower
// LocalTotal while the pipeline runs, so one lock among them keeps it from going below 0.
class Fallback {
 public:
  explicit Fallback(ProgressState& progress) : progress_(progress) {}

  void count(const ManifestChunk& chunk) {
    {
      std::lock_guard guard(lock_);
      const std::uint64_t local = progress_value(progress_, ProgressCounter::LocalTotal);
      progress_store(progress_, ProgressCounter::LocalTotal, local > chunk.size ? local - chunk.size : 0);
    }
    progress_add(progress_, ProgressCounter::DownloadTotal, chunk.stored);
  }

 private:
  ProgressState& progress_;
  std::mutex lock_;
};

void watch_apply_cancel(DoneSignal& signal, const TransferControl& job_stop, ApplyContext& context) {
  std::unique_lock guard(signal.lock);
  while (!signal.done) {
    if (job_stop.cancelled()) {
      context.stop.cancel();
      return;
    }
    signal.wake.wait_for(guard, kCancelPoll);
  }
}

void apply_write_worker(WorkQueue<std::size_t>& downloads, ApplyContext& context) {
  const Manifest& manifest = *context.plan.manifest;
  Bytes buffer;  // one decoded chunk at a time, its room kept from chunk to chunk
  while (const auto index = downloads.take()) {
    // After a stop the queue is only drained, so that the senders never wait on it.
    if (context.stop.cancelled()) continue;
    const ManifestChunk& chunk = manifest.chunks[context.plan.planned[*index].chunk];
    // The pass's own stop ends a download in progress as soon as any worker fails.
    auto fetched =
        fetch_chunk_verified_into(context.source, manifest.game_id, chunk, context.stop, context.progress, buffer);
    if (!fetched) {
      record_apply_failure(context, std::move(fetched.error()));
      continue;
    }
    if (auto written = write_chunk_targets(context, *index, buffer); !written) {
      record_apply_failure(context, std::move(written.error()));
    }
  }
}


// Works through one group. The source file is read front to back, one chunk after another.
void reuse_group(const Group& group, const WorkQueue<std::size_t>::Sender& downloads, ApplyContext& context,
                 Fallback& fallback, Bytes& buffer) {
  const UpdatePlan& plan = context.plan;
  const std::optional<ChunkLocation>& first = plan.planned[group.front()].location;
  int fd = -1;
  if (first) {
    const std::filesystem::path source =
        join_relative_path(first->folder ? first->folder->path : context.install_dir, first->path);
    // Opened without waiting and read only when regular: a FIFO there would hold this worker.
    fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd);
      fd = -1;
      log::warn(kLogTarget, "cannot reuse {}: not a regular file", path_display(source));
    } else if (fd < 0) {
      log::warn(kLogTarget, "cannot reuse {}: {}", path_display(source), platform::OsError::last().text());
    } else {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
  }
  const FileHandle closer(fd);
  for (const std::size_t index : group) {
    if (context.stop.cancelled()) {
      record_apply_failure(context, CoreError::cancelled());
      return;
    }
    const PlannedChunk& planned = plan.planned[index];
    const ManifestChunk& chunk = plan.manifest->chunks[planned.chunk];
    buffer.resize(chunk.size);
    const std::uint64_t offset = planned.location ? planned.location->offset : 0;
    if (fd >= 0 && read_exactly(fd, buffer, offset) && blake3(buffer) == chunk.id) {
      progress_add(context.progress, ProgressCounter::LocalDone, chunk.size);
      if (auto written = write_chunk_targets(context, index, buffer); !written) {
        record_apply_failure(context, std::move(written.error()));
        return;
      }
      continue;
    }
    // The file changed or went away since planning: the server still has the chunk.
    fallback.count(chunk);
    downloads.send(index);
  }
}

void apply_reuse_worker(WorkQueue<Group>& groups, WorkQueue<std::size_t>::Sender downloads, ApplyContext& context,
                        Fallback& fallback) {
  Bytes buffer;  // one chunk at a time, its room kept from chunk to chunk
  while (const auto group = groups.take()) {
    if (context.stop.cancelled() || group->empty()) continue;
    reuse_group(*group, downloads, context, fallback, buffer);
  }
}

// Starts one thread, or records why it could not start (which stops the pass). Anything thrown
// on the way (no thread left, no memory for its state or for the list) ends up here, so no
// started thread is ever left unjoined.
template <class Body>
void start(std::vector<std::thread>& threads, ApplyContext& context, Body&& body) {
  try {
    threads.emplace_back(std::forward<Body>(body));
  } catch (const std::exception& e) {
    record_apply_failure(context, thread_pool_error(e.what()));
  } catch (...) {
    record_apply_failure(context, thread_pool_error("unknown failure"));
  }
}

void join_all(std::vector<std::thread>& threads) {
  for (std::thread& t : threads) t.join();
}

}  // namespace

void run_apply_pipeline(const std::vector<std::size_t>& download, const std::vector<Group>& reuse_groups,
                        ApplyContext& context, const ApplyOptions& options) {
  // Declared before any thread starts and joined on every way out: a thread left joinable when
  // its std::thread goes away ends the process. The queues allocate as they are made, so they
  // are made inside the try, yet live until every thread is joined.
  DoneSignal done;
  Fallback fallback(context.progress);
  std::optional<WorkQueue<std::size_t>> download_queue;
  std::optional<WorkQueue<Group>> group_queue;
  std::optional<applier_detail::CompletionBatch> completions;
  std::vector<std::thread> watcher;
  std::vector<std::thread> writers;
  std::vector<std::thread> readers;
  try {
    WorkQueue<std::size_t>& downloads = download_queue.emplace();
    WorkQueue<Group>& groups = group_queue.emplace();
    // Finished files are flushed and logged off the workers' threads, many at a time.
    completions.emplace(context).start();
    context.batch = &*completions;
    start(watcher, context, [&done, stop = options.stop, &context] { watch_apply_cancel(done, *stop, context); });

    auto pipeline_sender = downloads.sender();
    for (std::uint64_t k = 0; k < std::max<std::uint64_t>(options.download_workers, 1); ++k) {
      start(writers, context, [&downloads, &context] { apply_write_worker(downloads, context); });
    }
    for (const std::size_t index : download) pipeline_sender.send(index);

    {
      const auto group_sender = groups.sender();
      for (const Group& group : reuse_groups) group_sender.send(group);
    }
    for (std::uint64_t k = 0; k < std::max<std::uint64_t>(options.threads, 1); ++k) {
      // The worker's own sending end exists before the pipeline gives up its own, so the
      // download queue cannot close while a fallback may still come.
      start(readers, context, [&groups, sender = downloads.sender(), &context, &fallback]() mutable {
        apply_reuse_worker(groups, std::move(sender), context, fallback);
      });
    }
  } catch (const std::exception& e) {
    // Making or filling a queue ran out of memory; the senders are gone with the scope, so the
    // workers drain what they have and end.
    record_apply_failure(context, thread_pool_error(e.what()));
  }

  join_all(readers);
  join_all(writers);
  if (completions) completions->finish();
  context.batch = nullptr;
  done.set();
  join_all(watcher);
}

}  // namespace tarvo::core
