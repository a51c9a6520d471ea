#pragma once
// The capture of a frozen game: what problem reports collect about a hang. It lies in the run
// folder, runs/<run id>/capture, and holds three files:
// - "modules.txt": one line per file mapped into the game, "{path}\t{KiB} KB\n";
// - "game.dmp": a text capture of the process (its status, every thread's name, state, wait
//   channel and kernel stack where readable, and its memory map). It never holds any of the
//   game's memory contents, because reports upload it; the name stays because reports collect
//   the file by that name;
// - "capture.json": when, whether game.dmp was written, how many modules, the pid and the run.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/core/clock.hpp"
#include "tarvo/platform/process.hpp"

namespace tarvo::launcher {

// One file mapped into a process: its path as the memory map names it, and the span from the
// lowest start to the highest end of its mappings.
struct MappedModule {
  std::string path;
  std::uint64_t span_bytes = 0;
  bool operator==(const MappedModule&) const = default;
};

// The file-backed mappings of a /proc/<pid>/maps text, one per file in order of first
// appearance. Anonymous mappings and the kernel's pseudo ones ("[heap]", "[stack]") are not files;
// lines that do not read as mappings are passed over. Used by write_hang_capture; any thread.
std::vector<MappedModule> mapped_modules(std::string_view maps);

struct HangCaptureResult {
  bool captured = false;  // the capture folder could be made: the run record's `captured`
  std::size_t modules = 0;
  bool dump = false;      // game.dmp was written
};

// Writes the hang capture of process `pid` into `runs_dir`/`run_id`/capture and logs "run {}:
// hang captured ({} modules, dump {})". When the folder cannot be made nothing is written. A
// module list that cannot be read gives an empty modules.txt; a game.dmp that cannot be written
// whole is removed. `clock` gives the capture's time. Called by the watch thread, once per run,
// before it changes the run record; blocks for the reads of /proc and the writes.
HangCaptureResult write_hang_capture(const std::filesystem::path& runs_dir, std::string_view run_id,
                                     platform::ProcessId pid, const core::Clock& clock);

}  // namespace tarvo::launcher
