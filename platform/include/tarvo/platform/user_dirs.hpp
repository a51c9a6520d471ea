#pragma once
// Folders of the player's session, found the way the freedesktop conventions name them.
// Everything is read afresh from the environment and the player's configuration on each
// call, so a test can point HOME or XDG_CONFIG_HOME elsewhere. Any thread may call these,
// as long as no thread changes the environment at the same time.

#include <filesystem>
#include <optional>
#include <string_view>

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

// The value of `key` in the text of a user-dirs.dirs file: the last line KEY="$HOME/rel" or
// KEY="/abs" (blanks or tabs around the key and '='; a backslash inside the quotes takes the
// next character as it is), relative values under `home`. None when no line has that form.
// Pure; any thread.
std::optional<std::filesystem::path> user_dirs_value(std::string_view file, std::string_view key,
                                                    const std::filesystem::path& home);

// <config_home>/autostart: desktop entries the session starts when the player logs in.
std::optional<std::filesystem::path> autostart_dir();

}  // namespace tarvo::platform
