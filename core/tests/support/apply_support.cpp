#include "apply_support.hpp"

#include <random>

#include "tarvo/core/install.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::test {

std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

pack::ManifestRef BuildServer::build(const std::string& build_id, const Files& files) {
  pack::BuildSpec spec;
  spec.game = "mirandel";
  spec.build_id = build_id;
  spec.version = build_id;
  spec.chunking = {"fastcdc2020", 1024, 4096, 16384};
  spec.files = files;
  auto ref = pack::build_server(dir_.path(), spec);
  if (!ref) throw std::runtime_error(ref.error().display());
  return std::move(*ref);
}

void install_build(const std::filesystem::path& folder, const pack::ManifestRef& ref, const Files& files) {
  for (const auto& [path, content] : files) write_file(core::join_relative_path(folder, path), content);
  core::InstallState state{core::kInstallStateSchema, ref.manifest.game_id, ref.manifest.build_id,
                           ref.manifest.version, "live", "2026-01-01T00:00:00Z", {}};
  for (const core::ManifestFile& f : ref.manifest.files) {
    auto stamp = core::read_file_stamp(core::join_relative_path(folder, f.path));
    if (!stamp) throw std::runtime_error(stamp.error().display());
    state.stamps[f.path] = *stamp;
  }
  if (auto written = core::write_install_state(folder, ref.bytes, state); !written) {
    throw std::runtime_error(written.error().display());
  }
}

core::Result<core::Bytes> HookedSource::fetch(std::string_view path, bool no_cache,
                                              const core::TransferControl& control,
                                              const core::ProgressDelta& progress) {
  std::size_t call;
  {
    std::lock_guard lock(mutex_);
    fetched_.emplace_back(path);
    call = fetched_.size();
  }
  if (before) {
    if (auto error = before(call, path)) return std::unexpected(std::move(*error));
  }
  return inner_.fetch(path, no_cache, control, progress);
}

std::vector<std::string> HookedSource::fetched() const {
  std::lock_guard lock(mutex_);
  return fetched_;
}

}  // namespace tarvo::test
