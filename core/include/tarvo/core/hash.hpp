#pragma once
// Looking at the files already in a game folder before an update is planned: a file is taken
// as intact, read whole and compared with its BLAKE3 digest, or read whole and cut into chunks
// (the build's FastCDC settings) whose ids the planner can find in the target build.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "tarvo/core/digest.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/core/progress.hpp"
#include "tarvo/core/remote.hpp"
#include "tarvo/core/work_pool.hpp"

namespace tarvo::core {

// What to do with one target file, decided by the planner.
enum class FileCheck : std::uint8_t {
  Unchanged,  // intact, not opened
  Rebuild,    // not intact, not opened
  Verify,     // read whole, compare the digest
  Scan,       // read whole, cut and hash every chunk, compare the digest
};

// A chunk of a local file: its id (BLAKE3 of its bytes) and where it starts in the file.
struct FoundChunk {
  Digest id;
  std::uint64_t offset = 0;
  friend bool operator==(const FoundChunk&, const FoundChunk&) = default;
};

struct FileHashResult {
  bool intact = false;            // the file's content equals the target file's
  std::vector<FoundChunk> found;  // in file order; only for a scanned file that is not intact
  friend bool operator==(const FileHashResult&, const FileHashResult&) = default;
};

// What every file of one hashing pass shares. `stop` ends the pass; every byte read is added
// to the progress's checkDone.
struct HashPassInputs {
  const Manifest& manifest;
  std::filesystem::path game_folder;
  const TransferControl& stop;
  ProgressState& progress;
};

// Checks one target file of `inputs.manifest` as `check` says, on the calling thread. Only a
// set stop flag fails it (Cancelled); a file that cannot be read, unsupported chunking settings
// and read failures are logged (target tarvo_core::planner) and give "not intact, nothing found".
// Memory: one 1 MiB buffer for Verify; for Scan the chunker's buffer of max(2 x max, 1 MiB).
// Runs on a thread of the planner's hashing pool.
Result<FileHashResult> hash_file_chunks(const ManifestFile& file, FileCheck check, const HashPassInputs& inputs);

// The hashing pass of the planner: every target file with its check (`checks` in manifest
// order) on the pool's threads, one file per thread at a time. Blocks the calling thread until
// all are done; returns the results in manifest order, or Cancelled once the stop flag is seen
// (no further file starts then).
Result<std::vector<FileHashResult>> hash_files(std::span<const FileCheck> checks, const HashPassInputs& inputs,
                                               WorkPool& pool);

}  // namespace tarvo::core
