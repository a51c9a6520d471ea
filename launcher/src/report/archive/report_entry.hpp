#pragma once
// What a problem-report archive is made of: members collected in memory and dump files that
// may still become members.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarvo::launcher {

// One archive member: its path inside the archive ("/" between folders) and its bytes. Text
// members hold UTF-8 text.
struct ReportEntry {
  std::string name;
  std::string data;
  bool operator==(const ReportEntry&) const = default;
};

// A dump file that goes into the archive under `name` only when it fits the dump budget.
struct DumpCandidate {
  std::string name;
  std::filesystem::path path;
  bool operator==(const DumpCandidate&) const = default;
};

// Masks secrets in a collected text before it becomes a member.
using ScrubText = std::function<std::string(std::string_view)>;

}  // namespace tarvo::launcher
