#pragma once
// Where the game writes its player log: $XDG_CONFIG_HOME/<company>/<product>. The problem
// report, play and the extra game windows all read it from here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tarvo/launcher/app/config.hpp"

namespace tarvo::launcher {

// The game's player-log folder; none without a configuration folder, or when `company` or
// `product` is not one plain path component (empty, ".", "..", or holding "/" or NUL), so a
// configured name can never point outside the configuration folder. Reads the environment
// only; any thread.
std::optional<std::filesystem::path> player_log_dir(const PlayerLog& names);

// "Player.log" in `folder`.
std::filesystem::path player_log_path(const std::filesystem::path& folder);

// The most of a game's log that a run keeps, its note included: what a problem report takes of
// a log anyway. A game that logged an error loop for an evening leaves gigabytes.
inline constexpr std::uint64_t kKeptPlayerLogBytes = 8 * 1024 * 1024;

// The first line of a copy whose start was left out: "[the first {left_out} bytes of this log
// were left out]" and a line feed. Pure.
std::string player_log_cut_note(std::uint64_t left_out);

// Copies the game's log `log` into the run folder `folder` (made owner-only when missing) as
// "Player.log", 0600: the whole log when it fits in kKeptPlayerLogBytes, else the cut note and
// as much of the log's end as fits beside it. Streamed through one fixed buffer, so a log of any
// size costs the same memory; a hole in the log (and a block of zero bytes) is left a hole in
// the copy, never written out. The copy is written under a temporary name and named
// "Player.log" (replacing an older copy) only once it is whole. The log is looked at and read
// through one descriptor opened without following a link, non-blocking: a link, a folder, a
// pipe or anything but a regular file is not copied. False, and no copy named, when it is not
// copied or anything fails. Exit-waiting threads of the game's copies.
bool copy_player_log(const std::filesystem::path& log, const std::filesystem::path& folder);

}  // namespace tarvo::launcher
