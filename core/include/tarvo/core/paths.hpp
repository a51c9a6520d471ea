#pragma once
// Identifier and relative-path rules: every name the engine turns into a server path or a
// local file passes one of these first. Pure functions; nothing is logged.

#include <filesystem>
#include <string>
#include <string_view>

#include "tarvo/core/error.hpp"

namespace tarvo::core {

// The install's own state folder inside a game folder.
inline constexpr std::string_view kStateFolderName = ".tarvo";

// Game ids and channels: 1-64 bytes of a-z, 0-9, '.', '_', '-', starting with a letter or digit.
// `kind` reads in the message: "game id", "channel".
Result<void> validate_id(std::string_view kind, std::string_view id);
// Build ids: the same with A-Z allowed.
Result<void> validate_build_id(std::string_view id);
// '/'-separated relative paths of manifests and journals that stay inside the game folder,
// outside its state folder, and are valid file names on every desktop system.
Result<void> validate_relative_path(std::string_view path);
// `folder` followed by the pieces of `path` (split at '/'). Tests nothing.
std::filesystem::path join_relative_path(const std::filesystem::path& folder, std::string_view path);

// Unicode lower case (locale-independent default mapping), used wherever build paths are
// matched ignoring case.
std::string to_lower_unicode(std::string_view text);

}  // namespace tarvo::core
