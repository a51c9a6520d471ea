#pragma once
// The folders an ELF program or library of a build names for the loader to search (its RPATH or
// RUNPATH) that lie outside the game's folder: a build machine's `/tmp/…/lib`, say. On a
// player's computer another account may make that folder and put libraries there, which the
// game then loads as the player. The packer warns of them; it packs the build all the same.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::pack {

// Reads `out.size()` bytes of the file at `offset` into `out`; false when it has fewer.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// One folder of an RPATH or RUNPATH as written (an empty one is the working folder).
struct OutsideRunPath {
  std::string folder;
  std::string_view tag;  // "RPATH" or "RUNPATH"
};

// The folders of the RPATH and RUNPATH of the file at build path `path` ('/'-separated) that do
// not lie inside the build: anything not starting with $ORIGIN or ${ORIGIN}, and $ORIGIN paths
// whose ".." lead above the build's top. Empty for a file that is no ELF object, or one whose
// dynamic section cannot be read (a damaged file is not the packer's to judge). Pure but for
// `read`; any thread.
std::vector<OutsideRunPath> run_paths_outside(std::string_view path, const ReadAt& read);

// The warning the packer prints for one such folder of the file at `path`.
std::string outside_run_path_warning(std::string_view path, const OutsideRunPath& outside);

}  // namespace tarvo::pack
