#pragma once
// The files a problem report makes beside its archive while it is built, by their names: the
// spool of its members and the archive before it is whole. Each goes when its report ends, but a
// report killed part-way (the launcher ended, the power cut) on a file system that has no
// unnamed files leaves it behind; the report builder then removes such files that earlier
// reports left, before it makes its own. Called on the builder's blocking-pool thread.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "tarvo/platform/system.hpp"

namespace tarvo::launcher {

// What mkostemp makes of "{prefix}XXXXXX": the prefix and six letters or digits.
inline constexpr std::string_view kSpoolFilePrefix = ".tarvo-report-";
inline constexpr std::string_view kArchiveFilePrefix = ".tarvo-report-zip-";
inline constexpr std::size_t kTemporaryLetters = 6;

// A report writes its files all the time while it runs: one whose last write is older than
// this belongs to no report still running.
inline constexpr std::int64_t kAbandonedAfterSeconds = 60;

// Whether `name` is exactly the shape of a report's temporary file (either prefix, then
// kTemporaryLetters ASCII letters or digits and nothing else).
bool is_report_temporary_name(std::string_view name);

// Removes from `folder` (the folder reports are written into) the temporary files that killed
// reports left: entries of a temporary file's name that are plain files (a link is not followed
// and stays, as does a folder), belong to this user (the effective user id) and were last
// written more than kAbandonedAfterSeconds before `now`. Best effort and silent: a folder that
// cannot be listed or a file that cannot be judged or removed stays as it is.
void remove_killed_report_files(const std::filesystem::path& folder, platform::SystemTime now);

}  // namespace tarvo::launcher
