/*
 * Builds the fixtures the apply tests share: seeded random file contents, a build on a server
 * folder, a game folder with that build recorded as installed, a source that records and can fail
 * fetches, a plan, and an apply pass that records its phases. The ref from BuildServer::build
 * feeds install_build, plan_for and staged_path, and the plan from plan_for feeds Applying::run
 * and download_paths. HookedSource and Applying keep their records under a mutex, so a test can
 * read them while other threads add to them.
 */
#include "apply_support.hpp"

#include <random>

#include "tarvo/core/install.hpp"
#include "tarvo/core/layout.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::test {

std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  // Each byte is the low eight bits of a 64-bit draw; a given seed always yields the same text, so
  // a test's files match on every run.
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

pack::ManifestRef BuildServer::build(const std::string& build_id, const Files& files) {
  pack::BuildSpec spec;
  spec.game = "mirandel";
  spec.build_id = build_id;
  spec.version = build_id;
  // Small chunk sizes, so even a single 64 KiB block splits into several chunks.
  spec.chunking = {"fastcdc2020", 1024, 4096, 16384};
  spec.files = files;
  auto ref = pack::build_server(dir_.path(), spec);
  // A failed build throws, so the test stops at its setup instead of working on an empty ref.
  if (!ref) throw std::runtime_error(ref.error().display());
  return std::move(*ref);
}

void install_build(const std::filesystem::path& folder, const pack::ManifestRef& ref, const Files& files,
                   bool own_folder) {
  // Every file is written before any stamp is read, so each recorded stamp matches the folder as
  // the test leaves it.
  for (const auto& [path, content] : files) write_file(core::join_relative_path(folder, path), content);
  core::InstallState state{core::kInstallStateSchema, ref.manifest.game_id, ref.manifest.build_id,
                           ref.manifest.version, "live", "2026-01-01T00:00:00Z", {}, own_folder};
  for (const core::ManifestFile& f : ref.manifest.files) {
    auto stamp = core::read_file_stamp(core::join_relative_path(folder, f.path));
    if (!stamp) throw std::runtime_error(stamp.error().display());
    state.stamps[f.path] = *stamp;
  }
  // The state is stored together with the manifest's raw bytes.
  if (auto written = core::write_install_state(folder, ref.bytes, state); !written) {
    throw std::runtime_error(written.error().display());
  }
}

core::Result<core::Bytes> HookedSource::fetch(std::string_view path, bool no_cache,
                                              const core::TransferControl& control,
                                              const core::ProgressDelta& progress, std::uint64_t at_most) {
  // The call number is taken under the same lock as the record, so concurrent fetches get distinct
  // numbers counting from 1, in the order they were recorded.
  std::size_t call;
  {
    std::lock_guard lock(mutex_);
    fetched_.emplace_back(path);
    call = fetched_.size();
  }
  if (before) {
    // An error from the hook ends the fetch before the inner source is asked, but the path stays
    // recorded, so fetched() and calls() count failed calls too.
    if (auto error = before(call, path)) return std::unexpected(std::move(*error));
  }
  return inner_.fetch(path, no_cache, control, progress, at_most);
}

std::vector<std::string> HookedSource::fetched() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller reads it without holding the lock.
  return fetched_;
}

core::UpdatePlan plan_for(const std::filesystem::path& game, const pack::ManifestRef& ref,
                          std::vector<core::ReuseFolder> reuse) {
  FakeClock clock;
  // A progress state with no callback and a clock of its own, alive only for this planning.
  core::ProgressState progress(nullptr, core::JobKind::Update, clock);
  auto plan = core::plan_update(game, std::make_shared<const core::Manifest>(ref.manifest),
                                std::make_shared<const std::vector<std::uint8_t>>(ref.bytes),
                                core::PlanContext{std::make_shared<core::TransferControl>(), progress,
                                                  std::move(reuse), 2, false});
  if (!plan) throw std::runtime_error(plan.error().display());
  return std::move(*plan);
}

core::Result<void> Applying::run(const std::filesystem::path& game, const core::UpdatePlan& plan,
                                 core::DownloadSource& source, std::uint64_t download_workers,
                                 std::uint64_t threads) {
  return core::apply_plan(game, plan, source, core::ApplyOptions{stop, progress, download_workers, threads});
}

std::vector<core::ProgressPhase> Applying::phases() const {
  std::lock_guard lock(mutex_);
  return phases_;
}

void Applying::note(core::ProgressPhase phase) {
  std::lock_guard lock(mutex_);
  // Repeated reports of one phase collapse into a single entry: the sequence A, A, B is recorded
  // as A, B.
  if (phase == core::ProgressPhase::Preparing) return;
  if (phases_.empty() || phases_.back() != phase) phases_.push_back(phase);
}

std::filesystem::path staged_path(const std::filesystem::path& game, const pack::ManifestRef& ref,
                                  std::string_view path) {
  return core::join_relative_path(core::build_staging_dir(game, ref.manifest.build_id) / "files", path);
}

std::vector<std::string> download_paths(const core::UpdatePlan& plan) {
  std::vector<std::string> out;
  for (const core::PlannedChunk& p : plan.planned) {
    // A planned chunk without a location is one to download; its object path is derived from the
    // game id and the chunk's id.
    if (!p.location) out.push_back(core::chunk_object_path(plan.manifest->game_id, plan.manifest->chunks[p.chunk].id));
  }
  return out;
}

}  // namespace tarvo::test
