#pragma once
// The record that a repair of a game folder is under way. A repair finds damaged files only by
// reading every file, so until it has finished nothing on disk tells that the install may still
// be damaged: the mark, made and flushed before the repair reads anything, does. It goes when a
// repair or a fresh install has checked every file, or when the player cancels the repair.
//
// The mark is the empty file <install>/.tarvo/repair-started; only its presence counts.
// Called by the launcher's job thread (mark, clear), its cancel of a paused job (clear) and the
// update check (repair_pending), each holding the folder as its writers do.

#include <filesystem>

#include "tarvo/core/error.hpp"

namespace tarvo::core {

// <install>/.tarvo/repair-started.
std::filesystem::path repair_mark_file(const std::filesystem::path& install);

// Makes the mark and flushes it and its folder, so a power cut right after still shows the
// repair. Errors: those of write_file_replace.
Result<void> mark_repair_started(const std::filesystem::path& install);

// Whether something stands at the mark's place (not followed if a link).
bool repair_pending(const std::filesystem::path& install);

// Removes the mark and flushes its folder; a mark already gone is no error. Io "delete" or
// "flush".
Result<void> clear_repair_mark(const std::filesystem::path& install);

}  // namespace tarvo::core
