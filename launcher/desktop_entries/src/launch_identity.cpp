#include <atomic>

#include "desktop_entry.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/desktop_entries/desktop.hpp"

namespace tarvo::launcher {

namespace {

// Each identity set is kept for the rest of the process: a command's thread may still read an
// earlier one, and threads running at the end must not meet a freed one. Each one links to the
// one it replaced, so all stay reachable from the newest (never freed, never leaked).
struct KeptIdentity {
  LaunchIdentity identity;
  const KeptIdentity* earlier = nullptr;
};

std::atomic<const KeptIdentity*> g_identity{nullptr};

}  // namespace

void set_launch_identity(LaunchIdentity identity) {
  auto* kept = new KeptIdentity{std::move(identity), g_identity.load()};
  while (!g_identity.compare_exchange_weak(kept->earlier, kept)) {
  }
}

const LaunchIdentity& launch_identity() {
  static const LaunchIdentity* const none = new LaunchIdentity();
  const KeptIdentity* kept = g_identity.load();
  return kept != nullptr ? kept->identity : *none;
}

std::vector<std::string> launch_command(const LaunchIdentity& identity, const std::filesystem::path& exe,
                                        const std::vector<std::string>& extra) {
  std::vector<std::string> command;
  // Desktop entries cannot set a variable themselves.
  if (identity.data_dir_variable) {
    command.push_back("/usr/bin/env");
    command.push_back("TARVO_LAUNCHER_DATA_DIR=" + identity.data_dir_variable->native());
  }
  command.push_back(exe.native());
  if (identity.config) {
    command.push_back("--config");
    command.push_back(identity.config->native());
  }
  command.insert(command.end(), extra.begin(), extra.end());
  return command;
}

std::optional<std::string> entry_icon(const LaunchIdentity& identity) {
  if (identity.icon_png.empty() || identity.icon_file.empty()) return std::nullopt;
  // Rewritten only when it differs, so an entry made again does not touch a good file.
  if (const auto current = core::read_whole_file(identity.icon_file, core::kRecordFileLimit, core::LinkRule::Refuse);
      !current || std::string_view(reinterpret_cast<const char*>(current->data()), current->size()) != identity.icon_png) {
    if (auto written = core::write_file_replace(identity.icon_file, identity.icon_png, core::FileAccess::OwnerOnly);
        !written) {
      core::log::warn("tarvo_launcher::commands", "could not write the launcher's icon: {}", written.error().display());
      return std::nullopt;
    }
  }
  return identity.icon_file.native();
}

}  // namespace tarvo::launcher
