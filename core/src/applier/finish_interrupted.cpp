// Finding a commit that a stopped update left behind and completing it.
#include <sys/stat.h>

#include <algorithm>

#include "tarvo/core/commit.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/update.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kLogTarget = "tarvo_core::applier";

// The first staging folder, in name order, that holds a journal. Listing failures mean there is
// nothing to finish; entries that cannot be read are passed over.
std::optional<std::filesystem::path> interrupted_commit(const std::filesystem::path& install) {
  std::error_code ec;
  std::filesystem::directory_iterator it(staging_dir(install), ec);
  if (ec) return std::nullopt;
  std::vector<std::filesystem::path> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Sorted, so the choice never depends on the file system's own order.
  std::sort(entries.begin(), entries.end());
  for (const std::filesystem::path& entry : entries) {
    struct stat st {};
    if (::stat((entry / "commit.json").c_str(), &st) == 0) return entry;
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::string>> finish_interrupted_update(const std::filesystem::path& install,
                                                             std::vector<SetAside>* set_aside) {
  if (auto real = remove_state_dir_link(install); !real) return std::unexpected(std::move(real.error()));
  const std::optional<std::filesystem::path> staging = interrupted_commit(install);
  if (!staging) return std::nullopt;

  auto journal_bytes = read_whole_file(*staging / "commit.json", kManifestDecodeLimit);
  if (!journal_bytes) return std::unexpected(std::move(journal_bytes.error()));
  auto journal = parse_journal(
      std::string_view(reinterpret_cast<const char*>(journal_bytes->data()), journal_bytes->size()));
  if (!journal) return std::unexpected(std::move(journal.error()));

  auto manifest_bytes = read_whole_file(*staging / "manifest.json.zst", kManifestDecodeLimit);
  if (!manifest_bytes) return std::unexpected(std::move(manifest_bytes.error()));
  auto manifest = load_manifest(*manifest_bytes);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  // The moves rename over files a running copy of the game may be executing; that succeeds here,
  // so the running game is looked for first, as before any commit.
  if (auto running = find_exe_in_use(install, *manifest)) return std::unexpected(CoreError::in_use(*running));

  log::info(kLogTarget, "finishing interrupted update to {}", journal->build_id);
  ProgressState progress(nullptr, JobKind::Update);
  if (auto finished =
          finish_commit(install, *staging, *journal, *manifest, *manifest_bytes, progress, nullptr, set_aside);
      !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  return std::move(journal->build_id);
}

}  // namespace tarvo::core
