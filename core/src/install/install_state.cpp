// state.json: which build a game folder holds and the stamps of its files.
#include <sys/stat.h>

#include <cerrno>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kLogTarget = "tarvo_core::install";

std::filesystem::path state_file(const std::filesystem::path& install) { return state_dir(install) / "state.json"; }
std::filesystem::path manifest_file(const std::filesystem::path& install) {
  return state_dir(install) / "manifest.json.zst";
}

// Failures of the system rather than of what stands at the path: reading again later may work.
bool says_nothing_about_the_file(int code) {
  return code == EIO || code == EMFILE || code == ENFILE || code == ENOMEM || code == EINTR || code == EAGAIN;
}

}  // namespace

std::string install_state_text(const InstallState& state) { return json::to_pretty(state); }

Result<std::optional<InstallState>> read_install_state(const std::filesystem::path& install) {
  const std::filesystem::path file = state_file(install);
  auto bytes = read_whole_file(file, kInstallStateLimit, LinkRule::Refuse);
  if (!bytes) {
    const int code = bytes.error().os_error().code;
    if (code == ENOENT || code == ENOTDIR) return std::nullopt;
    if (says_nothing_about_the_file(code)) return std::unexpected(std::move(bytes.error()));
    // Something stands there that is no state of ours; like a cut or garbled file it is
    // replaced by the next commit, so an update or repair can always rebuild it.
    log::warn(kLogTarget, "ignoring damaged {}: {}", path_display(file), bytes.error().os_error().text());
    return std::nullopt;
  }
  auto state = json::parse<InstallState>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!state) {
    // The next successful commit writes the file anew; until then the folder counts as holding
    // no build, so it is verified rather than trusted.
    log::warn(kLogTarget, "ignoring damaged {}: {}", path_display(file), state.error().text());
    return std::nullopt;
  }
  return std::move(*state);
}

Result<void> write_install_state(const std::filesystem::path& install, std::span<const std::uint8_t> manifest_bytes,
                                 const InstallState& state) {
  const std::string text = install_state_text(state);
  const std::filesystem::path file = state_file(install);
  if (text.size() > kInstallStateLimit) return write_record_replace(file, text, kInstallStateLimit);
  if (auto written = write_file_replace(manifest_file(install), manifest_bytes); !written) return written;
  // A rename cannot replace a folder; nothing of the player's lives in the state folder.
  if (struct stat st {}; ::lstat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (auto removed = remove_tree_beneath(install, std::string(kStateFolderName) + "/state.json"); !removed) {
      return removed;
    }
  }
  return write_record_replace(file, text, kInstallStateLimit);
}

Result<void> write_install_state_only(const std::filesystem::path& install, const InstallState& state) {
  return write_record_replace(state_file(install), install_state_text(state), kInstallStateLimit);
}

Result<std::optional<Manifest>> read_local_manifest(const std::filesystem::path& install) {
  return read_manifest_file(manifest_file(install));
}

Result<std::optional<Manifest>> read_manifest_file(const std::filesystem::path& file) {
  auto bytes = read_whole_file(file, kManifestDecodeLimit);
  if (!bytes) {
    if (bytes.error().os_error().code == ENOENT) return std::nullopt;
    return std::unexpected(std::move(bytes.error()));
  }
  auto manifest = load_manifest(*bytes);
  if (!manifest) {
    log::warn(kLogTarget, "ignoring damaged {}: {}", path_display(file), manifest.error().display());
    return std::nullopt;
  }
  return std::move(*manifest);
}

}  // namespace tarvo::core
