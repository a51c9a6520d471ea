// Completing staged files in batches: the files that workers finish are flushed together by one
// thread and then named in done.log with one write, so the workers never wait on the disk and
// the disk sees one burst of flushes instead of one per file.
#include <fcntl.h>
#include <unistd.h>

#include "applier/detail.hpp"

namespace tarvo::core::applier_detail {

namespace {

// A batch closes at whichever bound comes first; a stop loses at most one batch of lines, whose
// files the next pass re-checks from disk.
constexpr std::uint64_t kBatchBytes = 32ull << 20;
// Each file holds its descriptor until it is flushed, so two batches of them may be open at
// once; fsync takes one file after another, so bigger batches would not flush faster.
constexpr std::size_t kBatchFiles = 32;
constexpr std::chrono::milliseconds kBatchTime{1000};

}  // namespace

CompletionBatch::CompletionBatch(ApplyContext& context) : context_(context) {}

CompletionBatch::~CompletionBatch() { finish(); }

void CompletionBatch::start() {
  thread_ = std::thread([this] { run(); });
}

void CompletionBatch::add(std::size_t file, std::shared_ptr<FileHandle> handle) {
  // Write-back starts now, while the batch fills, so the flush later mostly waits for nothing.
  if (handle) (void)::sync_file_range(handle->get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  {
    std::unique_lock guard(lock_);
    room_.wait(guard, [this] { return closing_ || pending_.size() < kBatchFiles; });
    if (pending_.empty()) first_at_ = std::chrono::steady_clock::now();
    pending_bytes_ += context_.files[file].size;
    pending_.push_back({file, std::move(handle)});
  }
  wake_.notify_one();
}

void CompletionBatch::finish() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void CompletionBatch::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return closing_ || !pending_.empty(); });
    if (pending_.empty()) return;  // closing, nothing left
    const auto full = [this] {
      return closing_ || pending_bytes_ >= kBatchBytes || pending_.size() >= kBatchFiles;
    };
    wake_.wait_until(guard, first_at_ + kBatchTime, full);
    std::vector<Completed> batch = std::move(pending_);
    pending_.clear();
    pending_bytes_ = 0;
    guard.unlock();
    room_.notify_all();
    if (auto done = complete_files(context_, batch); !done) record_apply_failure(context_, std::move(done.error()));
    guard.lock();
  }
}

}  // namespace tarvo::core::applier_detail
