#pragma once
// A dump file that may become a member of a problem-report archive; the builder decides, from
// its dump budget, which candidates go in.

#include <filesystem>
#include <string>

namespace tarvo::launcher {

struct DumpCandidate {
  std::string name;             // the archive member name, e.g. "wer/{folder}/{file}"
  std::filesystem::path path;   // where the file is
  friend bool operator==(const DumpCandidate&, const DumpCandidate&) = default;
};

}  // namespace tarvo::launcher
