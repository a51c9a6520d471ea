#pragma once
// Planning an install, update or repair before any byte is downloaded: which target files are
// intact, which must be rebuilt, which installed files the target no longer has, and for every
// distinct chunk the files to rebuild need, whether a local file holds it (where) or it must be
// downloaded.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarvo/core/digest.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/core/progress.hpp"
#include "tarvo/core/remote.hpp"

namespace tarvo::core {

// Another local folder that may hold an installed build of the same game with its own state
// folder, for instance the old folder of a game being moved to another drive.
struct ReuseFolder {
  std::filesystem::path path;
};
using ReuseFolderPtr = std::shared_ptr<const ReuseFolder>;

// A place a chunk's bytes can be read from locally.
struct ChunkLocation {
  ReuseFolderPtr folder;  // none: the game folder being updated
  std::string path;       // manifest path of the file, spelled as that manifest spells it
  std::uint64_t offset = 0;
  friend bool operator==(const ChunkLocation&, const ChunkLocation&) = default;
};

// One place a chunk goes: an offset in a new file, named by its position in `rebuild`.
struct ChunkTarget {
  std::uint64_t offset = 0;
  std::uint32_t file = 0;
  friend bool operator==(const ChunkTarget&, const ChunkTarget&) = default;
};

// One distinct chunk that the files to rebuild need.
struct PlannedChunk {
  std::uint32_t chunk = 0;                // index in the target's `chunks` of its first use
  std::optional<ChunkLocation> location;  // none: download it
  std::vector<ChunkTarget> targets;       // in the order the uses were met
  friend bool operator==(const PlannedChunk&, const PlannedChunk&) = default;
};

struct UpdatePlan {
  std::vector<std::uint32_t> rebuild;  // target file indices, ascending
  std::vector<PlannedChunk> planned;   // in the order their ids were first met
  std::vector<std::string> obsolete;   // installed paths the target lacks, in installed order
  ManifestPtr manifest;
  std::shared_ptr<const std::vector<std::uint8_t>> manifest_bytes;
  std::uint64_t intact_files = 0;
  // Sums over `planned`, each distinct chunk once.
  std::uint64_t download_bytes = 0;          // stored sizes of chunks without a location
  std::uint64_t download_decoded_bytes = 0;  // their decoded sizes
  std::uint64_t reuse_bytes = 0;             // decoded sizes of chunks with a location
  std::uint64_t rebuild_bytes = 0;           // manifest sizes of the files to rebuild
  // Each intact file's stamp as the planner saw it before deciding; the commit stamps an intact
  // file only while it still matches, so a file changed since then is checked by the next update.
  std::map<std::string, FileStamp> intact_stamps;
};

struct PlanContext {
  TransferControlPtr stop;                 // its cancelled flag ends planning with Cancelled
  ProgressState& progress;                 // receives the verifying phase and the check counters
  std::vector<ReuseFolder> reuse_folders;  // searched for reusable chunks, in this order
  std::uint64_t threads = 1;               // hashing threads; 0 is taken as 1
  bool repair = false;                     // stamps are not trusted
};

// Chunk id -> the first local place recorded for it; later places for the same id are ignored.
using ChunkLocationIndex = std::unordered_map<Digest, ChunkLocation, DigestHash>;

// Plans bringing `game_folder` to `manifest`. Reads the install state, the installed manifest
// and the files that are not known to be unchanged; writes nothing. Runs on the calling thread,
// with a pool of `threads` for hashing that is joined before it returns. Called once per job
// by the update driver.
// Errors: the Io of reading state.json or the installed manifest, InvalidData "thread pool: {}",
// Cancelled when the stop flag is seen during or right after hashing.
Result<UpdatePlan> plan_update(const std::filesystem::path& game_folder, ManifestPtr manifest,
                               std::shared_ptr<const std::vector<std::uint8_t>> manifest_bytes,
                               const PlanContext& context);

using ChunkIdSet = std::unordered_set<Digest, DigestHash>;

// Records where the chunks of `manifest`'s files lie in `folder`, trusting the manifest: a file
// counts when it is a regular file of its recorded size, and its contents are not read. With
// `wanted`, only those ids are recorded, and a file that would add none of them not yet in the
// index is not even inspected, so an update that needs few chunks costs few metadata queries.
// A step of plan_update (installed build, reuse folders), on its thread.
void index_manifest_chunks(ChunkLocationIndex& index, const Manifest& manifest, const std::filesystem::path& folder,
                           const ReuseFolderPtr& reuse, const ChunkIdSet* wanted = nullptr);

// The installed files (as the installed manifest spells them, in its order) whose path, spelled
// exactly so, is not among `target_paths`: what the commit deletes. A path the new build spells
// in another letter case is among them; the commit deletes it only where it is another file than
// the new one (a disk that tells letter case apart), whether or not its bytes were reused. A step
// of plan_update.
std::vector<std::string> paths_to_delete(const std::vector<ManifestFile>& installed_files,
                                         const std::unordered_set<std::string>& target_paths);

}  // namespace tarvo::core
