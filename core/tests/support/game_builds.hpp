#pragma once
// Game folders and builds for the tests of updates, commits and uninstalls: builds made by the
// packer on a server folder, installs laid out by hand, staging filled the way the apply pass
// leaves it, and a whole folder read back as one comparable value.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tarvo/core/install.hpp"
#include "tarvo/core/planner.hpp"
#include "tarvo/pack/build.hpp"
#include "test_support.hpp"

namespace tarvo::test {

// Build path -> content.
using Files = std::map<std::string, std::string>;

// `n` bytes that do not compress and do not repeat, the same for the same seed.
std::string random_text(std::size_t n, unsigned seed);

// A download-server folder holding builds of one game, cut into small chunks so that even small
// files have several.
class BuildServer {
 public:
  BuildServer() = default;
  explicit BuildServer(std::filesystem::path root) : root_(std::move(root)) {}

  // A spec for game "mirandel" with build id and version `build_id`.
  pack::BuildSpec spec(const std::string& build_id, const Files& files) const;
  pack::ManifestRef build(const pack::BuildSpec& spec);
  pack::ManifestRef build(const std::string& build_id, const Files& files) { return build(spec(build_id, files)); }

  const std::filesystem::path& root() const { return root_.empty() ? dir_.path() : root_; }

 private:
  TempDir dir_;
  std::filesystem::path root_;
};

// Writes a build's files into `folder` and records it there as installed (manifest, state with
// a stamp per file), as a finished commit leaves it.
void install_by_hand(const std::filesystem::path& folder, const pack::ManifestRef& ref, const Files& files,
                     const std::string& channel = "live");

// Puts the content of every file the plan rebuilds into the build's staging folder, as a
// finished apply pass leaves it.
void stage_by_hand(const std::filesystem::path& folder, const core::UpdatePlan& plan, const Files& target_files);

// Every entry under `folder` except the state folder: "path" -> content for files, "path/" ->
// "" for folders, "path@" -> link target for links.
std::map<std::string, std::string> tree_of(const std::filesystem::path& folder);

// The tree a build leaves: its files and the folders that hold them or that it lists.
std::map<std::string, std::string> tree_of_build(const Files& files, const std::vector<std::string>& dirs = {});

}  // namespace tarvo::test
