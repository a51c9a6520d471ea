#pragma once
// Whether every account may reach a folder by its path, read from the bits for others of each
// level from the folder up to "/" (search permission on every one). Tests of whether others are
// shut out of a folder pick their fixtures with it: it never asks the judgement under test, so a
// fault that takes every folder as shut out fails those tests instead of turning them into skips.
// Header only, for the tests of every layer; any thread.

#include <sys/stat.h>

#include <filesystem>

namespace tarvo::test {

inline bool reachable_by_all(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::path level = std::filesystem::weakly_canonical(folder, ec);; level = level.parent_path()) {
    struct stat st {};
    if (ec || ::stat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0) return false;
    if (level.parent_path() == level) return true;
  }
}

}  // namespace tarvo::test
