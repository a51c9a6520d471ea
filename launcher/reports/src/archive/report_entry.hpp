#pragma once
// What a problem-report archive is made of: members collected in memory and dump files that
// may still become members.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tarvo/launcher/reports/dump_candidate.hpp"

namespace tarvo::launcher {

// One archive member: its path inside the archive ("/" between folders) and its bytes. Text
// members hold UTF-8 text.
struct ReportEntry {
  std::string name;
  std::string data;
  bool operator==(const ReportEntry&) const = default;
};

// Masks secrets in a collected text before it becomes a member.
using ScrubText = std::function<std::string(std::string_view)>;

}  // namespace tarvo::launcher
