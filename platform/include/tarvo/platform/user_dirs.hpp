#pragma once
// Folders of the player's session, found the way the freedesktop conventions name them.
// Everything is read afresh from the environment and the player's configuration on each
// call, so a test can point HOME or XDG_CONFIG_HOME elsewhere. Any thread may call these,
// as long as no thread changes the environment at the same time.

#include <filesystem>
#include <optional>

namespace tarvo::platform {

// $HOME when it is an absolute path, else the home folder of the account database; none
// when neither gives an absolute path.
std::optional<std::filesystem::path> home_dir();

// $XDG_CONFIG_HOME when absolute, else <home>/.config.
std::optional<std::filesystem::path> config_home();

// $XDG_DATA_HOME when absolute, else <home>/.local/share.
std::optional<std::filesystem::path> data_home();

// XDG_DESKTOP_DIR from <config_home>/user-dirs.dirs, else <home>/Desktop. The folder may not
// exist yet.
std::optional<std::filesystem::path> desktop_dir();

// XDG_DOWNLOAD_DIR from <config_home>/user-dirs.dirs, else <home>/Downloads.
std::optional<std::filesystem::path> downloads_dir();

// <config_home>/autostart: desktop entries the session starts when the player logs in.
std::optional<std::filesystem::path> autostart_dir();

}  // namespace tarvo::platform
