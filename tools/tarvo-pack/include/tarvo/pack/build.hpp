#pragma once
// Making builds on a download-server folder: every file of a build is cut with the engine's
// own chunker, each distinct chunk is stored zstd-compressed under its server path, and the
// build's `manifest.json.zst` is written under its server path. Tests call this in-process to
// get real servers; `tarvo-pack build` is the same thing on the command line.
//
// Runs on the caller's thread plus a few worker threads of its own, all joined before it
// returns. Memory stays bounded whatever the size of the files: each file is streamed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/digest.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/manifest.hpp"

namespace tarvo::pack {

// The settings builds are cut with unless told otherwise.
core::Chunking default_chunking();

// "MIN:AVG:MAX" in bytes; the sizes must be ones the chunker accepts.
core::Result<core::Chunking> parse_chunking_text(std::string_view text);

// What to build. The content comes either from `files` (relative path -> bytes) or, when
// `source` is set, from every file and empty folder under that folder.
struct BuildSpec {
  std::string game;
  std::string platform;  // empty: the platform this program runs on
  std::string build_id;
  std::string version;
  std::string exe;  // launch executable, a path of the build; empty for none
  std::vector<std::string> args;
  core::Chunking chunking = default_chunking();

  std::map<std::string, std::string> files;
  std::set<std::string> executables;  // paths of `files` marked executable (`x`)
  std::vector<std::string> dirs;      // empty folders of an in-memory build

  std::optional<std::filesystem::path> source;  // files with an owner execute bit get `x`

  std::string created_at;  // empty: the current time
  int compression_level = 3;
  unsigned threads = 4;  // files are cut and compressed in parallel
};

// A build as published: the manifest's server path, the size and BLAKE3 of its
// `manifest.json.zst` bytes (what a channel document names), the bytes and the records.
struct ManifestRef {
  std::string path;
  std::uint64_t size = 0;
  core::Digest hash;
  std::vector<std::uint8_t> bytes;
  core::Manifest manifest;
  // What the packer warns of, each a sentence: programs of the build that look for libraries
  // outside the game's folder (run_paths_outside), in the manifest's file order.
  std::vector<std::string> warnings;
};

// Writes the build's chunk objects (skipping those already on the server) and its manifest
// under `root`. The manifest lists files sorted by path and passes `validate_manifest` before
// anything is written for it. Failures: Io for files that cannot be read or written,
// InvalidData for a build that would not validate or a source entry that is neither a file
// nor a folder.
core::Result<ManifestRef> build_server(const std::filesystem::path& root, const BuildSpec& spec);

}  // namespace tarvo::pack
