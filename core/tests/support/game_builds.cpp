/*
 * Builds game servers on disk for the tests and reads game folders back for comparison. build_spec
 * and build_with produce a server build. publish_channel then signs a channel document that names
 * that build, so it has to come after build_with. stage_by_hand fills staging the way a finished
 * apply pass does. tree_of reads a real folder and tree_of_build describes the folder a build
 * should leave, both in the same key format, so a test can compare the two maps directly.
 */
#include "game_builds.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::test {

::testing::AssertionResult publish_channel(const std::filesystem::path& server_root, std::string_view platform,
                                           const pack::SigningKey& key, const std::string& channel,
                                           const std::string& build_id, std::uint64_t seq, const std::string& game) {
  // Reads the build back from the server folder, so build_with must already have run for this
  // build_id and game.
  auto build = pack::channel_build_from_server(server_root, game, platform, build_id);
  // Errors come back as a failed AssertionResult, so callers can wrap the call in ASSERT_TRUE and
  // see the message.
  if (!build) return ::testing::AssertionFailure() << build.error().display();
  core::ChannelDoc doc;
  doc.schema = core::kChannelSchema;
  doc.game_id = game;
  doc.channel = channel;
  doc.seq = seq;
  // A fixed timestamp makes the signed document the same on every run.
  doc.updated_at = "2026-01-01T00:00:00Z";
  doc.build = std::move(*build);
  if (auto written = pack::write_channel_doc(server_root, platform, key, doc); !written) {
    return ::testing::AssertionFailure() << written.error().display();
  }
  return ::testing::AssertionSuccess();
}

namespace fs = std::filesystem;

pack::BuildSpec build_spec(const std::string& build_id, const Files& files) {
  pack::BuildSpec spec;
  spec.game = "mirandel";
  spec.build_id = build_id;
  spec.version = build_id;
  spec.chunking = {"fastcdc2020", 1024, 4096, 16384};
  spec.files = files;
  return spec;
}

pack::ManifestRef build_with(const fs::path& server_root, const pack::BuildSpec& spec) {
  auto ref = pack::build_server(server_root, spec);
  // Turns a failed build into an exception carrying the error's display text.
  if (!ref) throw std::runtime_error(ref.error().display());
  return std::move(*ref);
}

// Only the files listed in plan.rebuild are written, at their manifest paths under the build's
// staging "files" folder. target_files.at throws if a rebuilt path has no content.
void stage_by_hand(const fs::path& folder, const core::UpdatePlan& plan, const Files& target_files) {
  const fs::path files = core::build_staging_dir(folder, plan.manifest->build_id) / "files";
  for (const std::uint32_t i : plan.rebuild) {
    const std::string& path = plan.manifest->files[i].path;
    write_file(core::join_relative_path(files, path), target_files.at(path));
  }
}

// Keys are relative generic paths, so the result does not depend on the temp folder. The recursive
// iterator does not follow folder links by default, so a link is recorded but its target is never
// walked.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Lexically: a link is named by its own name, not by where it leads.
    const std::string rel = it->path().lexically_relative(folder).generic_string();
    // Only the top-level state folder matches this relative name. Skipping its recursion keeps its
    // contents out of the map as well.
    if (rel == core::kStateFolderName) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      // is_symlink checks the entry itself, so links to folders land here rather than in the
      // folder branch.
      tree[rel + "@"] = fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel + "/"] = "";
    } else {
      tree[rel] = read_file(it->path());
    }
  }
  return tree;
}

// Adds each file plus every folder above it; each listed dir adds itself and its parents. For
// example, "a/b/c.txt" gives "a/b/c.txt", "a/b/" and "a/", and the dir "x/y" gives "x/" and
// "x/y/".
std::map<std::string, std::string> tree_of_build(const Files& files, const std::vector<std::string>& dirs) {
  std::map<std::string, std::string> tree;
  const auto add_folders = [&](std::string_view path, bool self) {
    // Walks backwards from one '/' to the previous one, adding the prefix before each.
    for (std::size_t cut = path.rfind('/'); cut != std::string_view::npos; cut = path.rfind('/', cut - 1)) {
      tree[std::string(path.substr(0, cut)) + "/"] = "";
      // Stops at position 0, since cut - 1 would wrap around to npos there.
      if (cut == 0) break;
    }
    if (self) tree[std::string(path) + "/"] = "";
  };
  for (const auto& [path, content] : files) {
    tree[path] = content;
    add_folders(path, false);
  }
  for (const std::string& dir : dirs) add_folders(dir, true);
  return tree;
}

}  // namespace tarvo::test
