#pragma once
// Where every remote byte comes from: download sources (HTTP mirrors or a local folder),
// the shared cancel flag of a transfer and the download rate limit.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/error.hpp"

namespace tarvo::core {

// The cancel flag of one job or one fetching operation. Set by the launcher (pause or cancel)
// or by the apply pass for its own workers; never cleared. Read without locks anywhere.
class TransferControl {
 public:
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  void cancel() { cancelled_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> cancelled_{false};
};
using TransferControlPtr = std::shared_ptr<TransferControl>;

class BandwidthLimiter;
using BandwidthLimiterPtr = std::shared_ptr<BandwidthLimiter>;

// Receives signed byte deltas on the fetching thread, before fetch returns. A successful fetch's
// deltas add up to the length of its bytes; a failed fetch's add up to 0.
using ProgressDelta = std::function<void(std::int64_t)>;

using Bytes = std::vector<std::uint8_t>;

class DownloadSource {
 public:
  virtual ~DownloadSource() = default;

  // Fetches one server file by its '/'-separated path. Blocks the calling thread; any number of
  // threads may fetch at once. `no_cache` asks caches on the way to be bypassed.
  virtual Result<Bytes> fetch(std::string_view path, bool no_cache, const TransferControl& control,
                              const ProgressDelta& progress) = 0;

  // Where the source reads from, for logs and the player (no secrets).
  virtual std::string describe() const = 0;
};
using DownloadSourcePtr = std::shared_ptr<DownloadSource>;

// InvalidData "bad remote path '{}'" for an empty path, a leading '/', a backslash, or a
// "." or ".." component. The first step of every fetch.
Result<void> check_remote_path(std::string_view path);

// A local folder that holds the server tree. Never throttled, never retried; a missing file
// reads as HTTP 404 with the local path as its URL.
class LocalFolderSource final : public DownloadSource {
 public:
  explicit LocalFolderSource(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Result<Bytes> fetch(std::string_view path, bool no_cache, const TransferControl& control,
                      const ProgressDelta& progress) override;
  std::string describe() const override;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// Opens the source named by a ","-separated location list: all http(s) URLs make a mirror
// source with `limiter` and max(attempts, 1) attempts; a single other piece is a local folder
// (a leading "file://" removed).
Result<DownloadSourcePtr> open_download_source(std::string_view locations, BandwidthLimiterPtr limiter,
                                               std::uint32_t attempts);

}  // namespace tarvo::core
