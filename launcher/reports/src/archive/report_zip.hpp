#pragma once
// Writes a problem-report archive. Called by the report builder on its blocking-pool thread,
// once per archive and once more for the same path when the first came out too large.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "report_entry.hpp"
#include "report_spool.hpp"

namespace tarvo::launcher {

// Creates or replaces the ZIP file `archive`, readable by its owner only (mode 0600, also when
// it replaces a file), with the members "report.json" (`report_json`),
// then `entries`, then `dumps`, in order: each Deflate level 6, dated 1980-01-01 00:00:00 (in
// any time zone), Unix mode 0644, its name stored as given and flagged UTF-8 only when it is
// not ASCII, no extra field, comment or encryption. Gives the member count, or
// "Can't write {archive}: {what failed}"; a repeated name fails the same way, and so does a
// name that holds a link or anything but a plain file. The archive is written under a temporary
// name beside it and named only when whole: after a failure neither an empty nor a partial
// archive is left, and a file the archive was to replace stays as it was. A write killed
// part-way on a file system without unnamed files leaves its temporary file (temporary_files.hpp),
// which a later report removes.
std::expected<std::size_t, std::string> build_report_zip(const std::filesystem::path& archive,
                                                         std::string_view report_json,
                                                         const std::vector<ReportEntry>& entries,
                                                         const std::vector<ReportEntry>& dumps);

// The same with the entries read from the spool they were written to as they were collected,
// in the order they were added; only a buffer of each is in memory at a time.
std::expected<std::size_t, std::string> build_report_zip(const std::filesystem::path& archive,
                                                         std::string_view report_json, const ReportSpool& entries,
                                                         const std::vector<ReportEntry>& dumps);

}  // namespace tarvo::launcher
