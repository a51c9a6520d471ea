#pragma once
// Fixtures for the apply tests: builds on a real server folder made by the packing library,
// game folders with an installed build, and a local-folder source with a hook in front of it.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_clock.hpp"
#include "tarvo/core/applier.hpp"
#include "tarvo/core/planner.hpp"
#include "tarvo/core/progress.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/pack/build.hpp"
#include "test_support.hpp"

namespace tarvo::test {

using Files = std::map<std::string, std::string>;

// `n` bytes that do not compress and share no chunk with other seeds.
std::string random_text(std::size_t n, unsigned seed);

// Builds of one game ("mirandel") on a server folder, cut small so files have many chunks.
class BuildServer {
 public:
  pack::ManifestRef build(const std::string& build_id, const Files& files);
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Puts `files` into `folder` and records `ref` as installed there, with a stamp per file;
// `own_folder` as a first install into a new folder would record it.
void install_build(const std::filesystem::path& folder, const pack::ManifestRef& ref, const Files& files,
                   bool own_folder = false);

// A real local-folder source; `before` runs ahead of each fetch (numbered from 1) and may change
// what the fetch finds on disk, or fail the fetch with its own error.
class HookedSource final : public core::DownloadSource {
 public:
  using Hook = std::function<std::optional<core::CoreError>(std::size_t call, std::string_view path)>;

  explicit HookedSource(std::filesystem::path folder) : inner_(std::move(folder)) {}

  core::Result<core::Bytes> fetch(std::string_view path, bool no_cache, const core::TransferControl& control,
                                  const core::ProgressDelta& progress, std::uint64_t at_most = core::kAnySize) override;
  std::string describe() const override { return inner_.describe(); }

  // The paths fetched so far, in order.
  std::vector<std::string> fetched() const;
  std::size_t calls() const { return fetched().size(); }

  Hook before;

 private:
  core::LocalFolderSource inner_;
  mutable std::mutex mutex_;
  std::vector<std::string> fetched_;
};

// Plans bringing `game` to `ref` (two hashing threads, a progress state of its own).
core::UpdatePlan plan_for(const std::filesystem::path& game, const pack::ManifestRef& ref,
                          std::vector<core::ReuseFolder> reuse = {});

// One apply pass with its own progress state, recording the phases it goes through (the
// starting phase left out).
struct Applying {
  FakeClock clock;
  core::TransferControlPtr stop = std::make_shared<core::TransferControl>();
  core::ProgressState progress{[this](const core::ProgressSnapshot& s) { note(s.phase); }, core::JobKind::Update,
                               clock};

  core::Result<void> run(const std::filesystem::path& game, const core::UpdatePlan& plan,
                         core::DownloadSource& source, std::uint64_t download_workers = 2, std::uint64_t threads = 2);
  std::vector<core::ProgressPhase> phases() const;
  std::uint64_t value(core::ProgressCounter counter) const { return core::progress_value(progress, counter); }

 private:
  void note(core::ProgressPhase phase);
  mutable std::mutex mutex_;
  std::vector<core::ProgressPhase> phases_;
};

// Where `ref`'s file `path` is staged under `game`.
std::filesystem::path staged_path(const std::filesystem::path& game, const pack::ManifestRef& ref,
                                  std::string_view path);

// The object paths of the planned chunks that have no local place, in plan order.
std::vector<std::string> download_paths(const core::UpdatePlan& plan);

}  // namespace tarvo::test
