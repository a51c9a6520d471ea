#pragma once
// The Launcher's private state, and the one road to it: launcher_state. Included by the
// launcher core's own sources and its tests only; the command layer, the shell and the tools go
// through the features' operations instead. The lock rules are launcher.hpp's.

#include <map>
#include <string>

#include "tarvo/core/manifest.hpp"
#include "tarvo/launcher/app/data_folder_lock.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/app/locked.hpp"
#include "tarvo/launcher/views/publish.hpp"

namespace tarvo::launcher {

struct LauncherState {
  LookCache looks;
  // The runtime lock.
  Locked<RuntimeTable> runtime;
  // Build id to its verified manifest, for switch estimates.
  Locked<std::map<std::string, core::ManifestPtr, std::less<>>> estimates;
  // The main window is hidden because a started game's window came up.
  Locked<bool> hidden_for_game;
  // Given to create. Tests may replace one before any other thread uses the launcher; nothing
  // else writes them.
  LauncherServices services;
  // The data folder's lock, taken by create before it read the settings; held while the
  // launcher lives.
  DataFolderLease data_folder;
};

inline LauncherState& launcher_state(Launcher& launcher) { return *launcher.state_; }
inline const LauncherState& launcher_state(const Launcher& launcher) { return *launcher.state_; }

}  // namespace tarvo::launcher
