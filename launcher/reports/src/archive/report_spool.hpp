#pragma once
// Where a problem report's members wait for the archive: each collected member is written to
// an unnamed file as soon as it is made, so the builder holds one text at a time whatever the
// report collects. The archive writer reads the members back from there. Used by the report
// builder on its blocking-pool thread; one spool per build.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

// One member kept in a spool: its archive name and where its bytes lie in the spool's file.
struct SpooledEntry {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

class ReportSpool {
 public:
  // An unnamed file (mode 0600) in `folder`, gone with the spool or the process; where the file
  // system has no unnamed files, a file of a name of its own, removed at once. The error is the
  // system's text.
  static std::expected<ReportSpool, std::string> create(const std::filesystem::path& folder);

  // Writes `data` behind the members before it and records the member. A name that a member
  // before it holds gets a number before its extension ("crashes/a/x (2).log"), so the archive
  // never refuses a member for its name. The error is the system's text (a full disk); the
  // member is then not recorded.
  std::expected<void, std::string> add(std::string_view name, std::string_view data);

  // Whether a member of this name was added.
  bool holds(std::string_view name) const;

  const std::vector<SpooledEntry>& entries() const { return entries_; }
  int fd() const { return fd_.get(); }

 private:
  explicit ReportSpool(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;
  std::uint64_t end_ = 0;
  std::vector<SpooledEntry> entries_;
  std::unordered_set<std::string> names_;
};

}  // namespace tarvo::launcher
