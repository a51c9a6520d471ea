// The commit point of an update: once commit.json is on disk, the new build will be installed.
#include <sys/stat.h>

#include "applier/commit_detail.hpp"
#include "tarvo/core/commit.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

namespace {

// An installed build keeps the answer its first install recorded. Otherwise the folder is the
// game's own when nothing but the state folder is in it: before the commit the build's files
// are all still in staging, so anything else there is the player's. Another game's state there
// says nothing of this game's folder: that folder holds another game.
bool folder_is_own(const std::filesystem::path& install, const std::string& game) {
  if (auto state = read_install_state(install); state && *state) {
    return (*state)->game_id == game && (*state)->own_folder;
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(install, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != state_dir(install).filename()) return false;
  }
  return !ec;
}

}  // namespace

std::string journal_text(const Journal& journal) { return json::to_pretty(journal); }

Result<Journal> parse_journal(std::string_view text) {
  auto journal = json::parse<Journal>(text);
  if (!journal) return std::unexpected(CoreError::invalid_data("JSON: " + journal.error().text()));
  return std::move(*journal);
}

Result<void> commit_update(const std::filesystem::path& install, const UpdatePlan& plan, std::string_view channel,
                           ProgressState& progress, std::vector<SetAside>* set_aside) {
  const Manifest& manifest = *plan.manifest;
  const std::filesystem::path staging = build_staging_dir(install, manifest.build_id);
  const std::filesystem::path files = staging / "files";

  // Nothing is written until every staged file is there at its full size. A link where a staged
  // file should be is not one: moving it would put a pointer to anywhere into the game folder.
  Journal journal{manifest.build_id, std::string(channel), {}, plan.obsolete, folder_is_own(install, manifest.game_id)};
  journal.moves.reserve(plan.rebuild.size());
  for (const std::uint32_t index : plan.rebuild) {
    const ManifestFile& file = manifest.files[index];
    struct stat st {};
    const std::filesystem::path staged = join_relative_path(files, file.path);
    if (::lstat(staged.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != file.size) {
      return std::unexpected(CoreError::invalid_data("staging is incomplete (" + file.path + ")"));
    }
    journal.moves.push_back(file.path);
  }

  // A place that holds the player's files would have them overwritten, or stop the moves after
  // the commit point and every later attempt with them; found here, it fails the run while the
  // game folder is untouched.
  const auto deleted = commit_detail::deleted_paths(manifest, journal.deletes);
  // A repair where no record names the installed build cannot tell the game's files from the
  // player's: what it would replace may be either, and the refusal blames neither.
  const auto installed = commit_detail::installed_files(install, manifest.game_id);
  const bool unrecorded_repair = progress.job() == JobKind::Repair && installed.empty();
  if (auto free = commit_detail::check_build_places(install, files, manifest, journal.moves, deleted, installed,
                                                    unrecorded_repair);
      !free) {
    return free;
  }

  const std::vector<std::uint8_t>& manifest_bytes = *plan.manifest_bytes;
  if (auto saved = write_file_replace(staging / "manifest.json.zst", manifest_bytes); !saved) return saved;
  if (auto written = write_file_replace(staging / "commit.json", journal_text(journal)); !written) return written;
  return finish_commit(install, staging, journal, manifest, manifest_bytes, progress, &plan.intact_stamps, set_aside);
}

}  // namespace tarvo::core
