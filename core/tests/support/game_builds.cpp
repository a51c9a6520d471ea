#include "game_builds.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tarvo/core/paths.hpp"

namespace tarvo::test {

namespace fs = std::filesystem;

std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

pack::BuildSpec BuildServer::spec(const std::string& build_id, const Files& files) const {
  pack::BuildSpec spec;
  spec.game = "mirandel";
  spec.build_id = build_id;
  spec.version = build_id;
  spec.chunking = {"fastcdc2020", 1024, 4096, 16384};
  spec.files = files;
  spec.created_at = "2026-01-01T00:00:00Z";
  return spec;
}

pack::ManifestRef BuildServer::build(const pack::BuildSpec& spec) {
  auto ref = pack::build_server(root(), spec);
  if (!ref) {
    ADD_FAILURE() << ref.error().display();
    return {};
  }
  return std::move(*ref);
}

void install_by_hand(const fs::path& folder, const pack::ManifestRef& ref, const Files& files,
                     const std::string& channel) {
  for (const auto& [path, content] : files) write_file(core::join_relative_path(folder, path), content);
  for (const std::string& dir : ref.manifest.dirs) fs::create_directories(core::join_relative_path(folder, dir));
  core::InstallState state{core::kInstallStateSchema, ref.manifest.game_id, ref.manifest.build_id,
                           ref.manifest.version, channel, "2026-01-01T00:00:00Z", {}};
  for (const core::ManifestFile& f : ref.manifest.files) {
    state.stamps[f.path] = core::read_file_stamp(core::join_relative_path(folder, f.path)).value();
  }
  ASSERT_TRUE(core::write_install_state(folder, ref.bytes, state));
}

void stage_by_hand(const fs::path& folder, const core::UpdatePlan& plan, const Files& target_files) {
  const fs::path files = core::build_staging_dir(folder, plan.manifest->build_id) / "files";
  for (const std::uint32_t i : plan.rebuild) {
    const std::string& path = plan.manifest->files[i].path;
    write_file(core::join_relative_path(files, path), target_files.at(path));
  }
}

std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), folder).generic_string();
    if (rel == core::kStateFolderName) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      tree[rel + "@"] = fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[rel + "/"] = "";
    } else {
      tree[rel] = read_file(it->path());
    }
  }
  return tree;
}

std::map<std::string, std::string> tree_of_build(const Files& files, const std::vector<std::string>& dirs) {
  std::map<std::string, std::string> tree;
  const auto add_folders = [&](std::string_view path, bool self) {
    for (std::size_t cut = path.rfind('/'); cut != std::string_view::npos; cut = path.rfind('/', cut - 1)) {
      tree[std::string(path.substr(0, cut)) + "/"] = "";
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
