#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tarvo/core/hash.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/planner.hpp"
#include "tarvo/core/work_pool.hpp"

namespace tarvo::core {

namespace {

struct Inspected {
  FileCheck check = FileCheck::Rebuild;
  std::uint64_t size_on_disk = 0;
  FileStamp stamp;  // as seen now, before any hashing
};

// What to do with one target file. The stamp rule is what makes an update cheap: a file whose
// size and last-write time match its stamp costs this one metadata query.
Inspected inspect(const std::filesystem::path& game_folder, const ManifestFile& target, const ManifestFile* installed,
                  const std::map<std::string, FileStamp>* stamps, bool repair, bool was_open) {
  const auto now = read_file_stamp(join_relative_path(game_folder, target.path));
  if (!now) return {FileCheck::Rebuild, 0, {}};
  const auto verdict = [&](FileCheck check) { return Inspected{check, now->size, *now}; };
  if (installed == nullptr || now->size != installed->size) return verdict(FileCheck::Scan);
  // Known to hold the older content; its chunks are offered from the installed manifest.
  if (installed->hash != target.hash) return verdict(FileCheck::Rebuild);
  // Open to others once, it may still be open for writing in a process of theirs whatever its
  // content is now: only a new file, of chunks read back equal, is the build's alone.
  if (was_open) return verdict(FileCheck::Rebuild);
  // A stamp tells of the file the installed build spells so. Under another spelling the disk
  // may hold another file (the player's, where it tells letter case apart), whatever its size
  // and time: only its content tells.
  if (repair || stamps == nullptr || installed->path != target.path) return verdict(FileCheck::Verify);
  const auto stamp = stamps->find(installed->path);
  if (stamp == stamps->end()) return verdict(FileCheck::Verify);
  const bool same = stamp->second.size == now->size && stamp->second.mtime == now->mtime;
  return verdict(same ? FileCheck::Unchanged : FileCheck::Verify);
}

}  // namespace

Result<UpdatePlan> plan_update(const std::filesystem::path& game_folder, ManifestPtr manifest,
                               std::shared_ptr<const std::vector<std::uint8_t>> manifest_bytes,
                               const PlanContext& context) {
  const Manifest& target = *manifest;

  // Install state and installed manifest count only when they belong to this game.
  auto state = read_install_state(game_folder);
  if (!state) return std::unexpected(std::move(state.error()));
  const std::map<std::string, FileStamp>* stamps = nullptr;
  std::unordered_set<std::string_view> was_open;
  if (*state && (*state)->game_id == target.game_id) {
    stamps = &(*state)->stamps;
    was_open.insert((*state)->was_open.begin(), (*state)->was_open.end());
  }

  auto local = read_local_manifest(game_folder);
  if (!local) return std::unexpected(std::move(local.error()));
  const Manifest* installed = nullptr;
  if (*local && (*local)->game_id == target.game_id) installed = &**local;

  // When two installed paths fold to one lower case, the later file wins.
  std::unordered_map<std::string, const ManifestFile*> installed_by_path;
  if (installed != nullptr) {
    installed_by_path.reserve(installed->files.size());
    for (const ManifestFile& f : installed->files) installed_by_path.insert_or_assign(to_lower_unicode(f.path), &f);
  }

  const std::size_t count = target.files.size();
  std::vector<std::string> target_lower(count);
  std::vector<FileCheck> checks(count);
  std::vector<FileStamp> seen_stamps(count);
  std::uint64_t check_total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const ManifestFile& f = target.files[i];
    target_lower[i] = to_lower_unicode(f.path);
    const auto match = installed_by_path.find(target_lower[i]);
    const ManifestFile* old = match == installed_by_path.end() ? nullptr : match->second;
    const bool opened = was_open.contains(old != nullptr ? old->path : f.path);
    const Inspected seen = inspect(game_folder, f, old, stamps, context.repair, opened);
    checks[i] = seen.check;
    seen_stamps[i] = seen.stamp;
    if (seen.check == FileCheck::Verify || seen.check == FileCheck::Scan) check_total += seen.size_on_disk;
  }

  if (check_total != 0) {
    progress_store(context.progress, ProgressCounter::CheckDone, 0);
    progress_store(context.progress, ProgressCounter::CheckTotal, check_total);
    progress_set_phase(context.progress, ProgressPhase::Verifying);
  }

  std::vector<FileHashResult> hashed;
  {
    auto pool = WorkPool::create(context.threads);
    if (!pool) return std::unexpected(std::move(pool.error()));
    auto results = hash_files(checks, HashPassInputs{target, game_folder, *context.stop, context.progress}, **pool);
    if (!results) return std::unexpected(std::move(results.error()));
    hashed = std::move(*results);
  }
  if (context.stop->cancelled()) return std::unexpected(CoreError::cancelled());

  // Where each chunk the files to rebuild need can be read locally; the first place recorded
  // for an id stays. Ids nobody needs are never looked up, so they are not recorded at all.
  ChunkIdSet needed;
  for (std::size_t i = 0; i < count; ++i) {
    if (hashed[i].intact) continue;
    for (const std::uint32_t c : target.files[i].chunks) needed.insert(target.chunks[c].id);
  }
  ChunkLocationIndex index;
  const auto record = [&](const Digest& id, const std::string& path, std::uint64_t offset) {
    if (needed.contains(id)) index.try_emplace(id, ChunkLocation{nullptr, path, offset});
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (!hashed[i].intact) continue;
    const ManifestFile& f = target.files[i];
    std::uint64_t offset = 0;
    for (const std::uint32_t c : f.chunks) {
      record(target.chunks[c].id, f.path, offset);
      offset += target.chunks[c].size;
    }
  }
  if (installed != nullptr) index_manifest_chunks(index, *installed, game_folder, nullptr, &needed);
  for (const ReuseFolder& folder : context.reuse_folders) {
    // A folder without a usable installed build of this game is skipped without a word of its own.
    auto other = read_local_manifest(folder.path);
    if (!other || !*other || (*other)->game_id != target.game_id) continue;
    index_manifest_chunks(index, **other, folder.path, std::make_shared<const ReuseFolder>(folder), &needed);
  }
  for (std::size_t i = 0; i < count; ++i) {
    for (const FoundChunk& found : hashed[i].found) record(found.id, target.files[i].path, found.offset);
  }

  UpdatePlan plan;
  std::unordered_map<Digest, std::size_t, DigestHash> planned_by_id;
  for (std::size_t i = 0; i < count; ++i) {
    if (hashed[i].intact) {
      ++plan.intact_files;
      plan.intact_stamps.emplace(target.files[i].path, seen_stamps[i]);
      continue;
    }
    const ManifestFile& f = target.files[i];
    const auto position = static_cast<std::uint32_t>(plan.rebuild.size());
    plan.rebuild.push_back(static_cast<std::uint32_t>(i));
    plan.rebuild_bytes += f.size;
    std::uint64_t offset = 0;
    for (const std::uint32_t c : f.chunks) {
      const ManifestChunk& chunk = target.chunks[c];
      const auto [it, fresh] = planned_by_id.try_emplace(chunk.id, plan.planned.size());
      if (fresh) {
        const auto location = index.find(chunk.id);
        plan.planned.push_back(PlannedChunk{
            c, location == index.end() ? std::nullopt : std::optional<ChunkLocation>(location->second),
            {ChunkTarget{offset, position}}});
      } else {
        plan.planned[it->second].targets.push_back(ChunkTarget{offset, position});
      }
      offset += chunk.size;
    }
  }

  if (installed != nullptr) {
    std::unordered_set<std::string> target_paths;
    target_paths.reserve(count);
    for (const ManifestFile& f : target.files) target_paths.insert(f.path);
    plan.obsolete = paths_to_delete(installed->files, target_paths);
  }

  for (const PlannedChunk& p : plan.planned) {
    const ManifestChunk& chunk = target.chunks[p.chunk];
    if (p.location) {
      plan.reuse_bytes += chunk.size;
    } else {
      plan.download_bytes += chunk.stored;
      plan.download_decoded_bytes += chunk.size;
    }
  }
  plan.manifest = std::move(manifest);
  plan.manifest_bytes = std::move(manifest_bytes);
  return plan;
}

}  // namespace tarvo::core
