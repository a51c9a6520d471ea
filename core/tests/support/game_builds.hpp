#pragma once
// Game folders for the tests of commits, updates and uninstalls, on top of the apply fixtures:
// builds with launch executables and folders of their own, staging filled the way a finished
// apply pass leaves it, and a whole folder read back as one comparable value.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "apply_support.hpp"
#include "tarvo/core/planner.hpp"
#include "tarvo/pack/build.hpp"
#include "tarvo/pack/sign.hpp"

namespace tarvo::test {

// The BuildSpec that BuildServer::build uses (game "mirandel", small chunks), to be adjusted (launch
// executable, executables, empty folders) before building it with build_with.
pack::BuildSpec build_spec(const std::string& build_id, const Files& files);
pack::ManifestRef build_with(const std::filesystem::path& server_root, const pack::BuildSpec& spec);

// Signs with `key` and writes the channel document of `game`'s `channel` at `seq`, naming
// `build_id` as built in `server_root`.
::testing::AssertionResult publish_channel(const std::filesystem::path& server_root, std::string_view platform,
                                           const pack::SigningKey& key, const std::string& channel,
                                           const std::string& build_id, std::uint64_t seq = 1,
                                           const std::string& game = "mirandel");

// Puts the content of every file the plan rebuilds into the build's staging folder, as a
// finished apply pass leaves it.
void stage_by_hand(const std::filesystem::path& folder, const core::UpdatePlan& plan, const Files& target_files);

// Every entry under `folder` except the state folder: "path" -> content for files, "path/" ->
// "" for folders, "path@" -> link target for links.
std::map<std::string, std::string> tree_of(const std::filesystem::path& folder);

// The tree a build leaves: its files and the folders that hold them or that it lists.
std::map<std::string, std::string> tree_of_build(const Files& files, const std::vector<std::string>& dirs = {});

}  // namespace tarvo::test
