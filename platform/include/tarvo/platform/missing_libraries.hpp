#pragma once
// Which shared libraries a program needs that the system's loader would not find: read from the
// program's and its libraries' ELF headers, never by running any of them. A game that exits
// with 127 at once is told by this which library is missing, where the loader's own words went
// only to the game's standard error. Any thread; reads files only.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

// What the program saw when it started.
struct LibrarySearch {
  // The program, open in any mode (O_PATH will do): read through /proc/self/fd.
  int program = -1;
  // The folder it ran in, open: relative folders of LD_LIBRARY_PATH and of a run path lead
  // from there.
  int working_dir = -1;
  // LD_LIBRARY_PATH as the program got it; none when it was not set.
  std::optional<std::string> library_path;
  // The system's cache of libraries, where ldconfig writes it; tests name one of their own.
  std::filesystem::path cache = "/etc/ld.so.cache";
};

struct MissingLibraries {
  // The names the loader would look for and not find, in the order it meets them (the
  // program's own first, then those of the libraries found), each once.
  std::vector<std::string> names;
  // The program is a 32-bit one on a 64-bit system of the same family: the libraries missing
  // are 32-bit ones, which such a system often lacks though their 64-bit twins are there.
  bool bits32 = false;
};

// The libraries of the program at `search.program` that cannot be found where the loader looks:
// the run paths (RPATH, RUNPATH, with $ORIGIN, $LIB and $PLATFORM), LD_LIBRARY_PATH, the
// system's cache of libraries (/etc/ld.so.cache) and its folders (the multiarch ones included),
// a file of another kind of computer counting as not found. Looks wider than the loader where
// it is unsure, so a name listed is one the loader cannot find. None when the program is no ELF
// program of this computer's byte order that loads libraries, or when the system's cache cannot
// be read (then nothing can be said for sure); an empty list when every library is found.
std::optional<MissingLibraries> missing_libraries(const LibrarySearch& search);

}  // namespace tarvo::platform
