/*
 * Finds Windows Error Reporting folders for one game executable and reads their reports and
 * minidumps for upload. Search roots come from the ProgramData and LOCALAPPDATA variables. Under
 * each root, the ReportArchive and ReportQueue folders are scanned for real subfolders whose
 * lowercased names start with apphang_ or appcrash_ plus the exe stem, newest first.
 * read_wer_reports takes at most kWerFolderLimit of them, decodes each Report.wer and lists the
 * plain .mdmp files beside it as dump candidates named under wer/.
 */
#include "tarvo/launcher/reports/wer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "archive/collect.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/core/utf8.hpp"

namespace tarvo::launcher {

namespace fs = std::filesystem;

namespace {

// The entries of `folder` in name order; an unreadable or missing folder has none.
std::vector<fs::path> sorted_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  // An error while advancing stops the listing but keeps the entries gathered so far.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Sorting by the raw file name bytes gives an order that does not depend on the directory's own
  // listing order.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return entries;
}

// File names that are not valid UTF-8 are turned into text lossily so they can be shown and
// compared.
std::string name_text(const fs::path& path) { return core::utf8_lossy(path.filename().native()); }

// Nanoseconds since 1970 of the last modification, 0 when it cannot be read or lies before.
std::int64_t modified_nanos(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Seconds and nanoseconds join into one count; an mtime at or before 1970 gives 0, which puts
  // the folder last in the newest-first order.
  const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return ns > 0 ? ns : 0;
}

// Every trailing ".exe" is cut, case-sensitively, before lowercasing: "Game.exe.exe" gives "game",
// while "Game.EXE" keeps its suffix and gives "game.exe".
std::string exe_stem(std::string_view exe_name) {
  constexpr std::string_view kExe = ".exe";
  while (exe_name.ends_with(kExe)) exe_name.remove_suffix(kExe.size());
  return core::to_lower_unicode(exe_name);
}

// Matches an extension of exactly "mdmp" in any ASCII case, such as "a.MDMP"; a name like ".mdmp"
// that only starts with the dot has no extension here.
bool has_mdmp_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() != 4) return false;
  constexpr std::string_view kMdmp = "mdmp";
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = ext[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kMdmp[i]) return false;
  }
  return true;
}

}  // namespace

// An unset variable leaves its root empty, and wer_search_folders then skips it.
WerRoots WerRoots::from_environment() {
  WerRoots roots;
  if (const char* v = std::getenv("ProgramData")) roots.program_data = fs::path(v);
  if (const char* v = std::getenv("LOCALAPPDATA")) roots.local_app_data = fs::path(v);
  return roots;
}

std::vector<fs::path> wer_search_folders(const WerRoots& roots) {
  std::vector<fs::path> folders;
  // ProgramData's folders come before LOCALAPPDATA's, and within each root the archive comes
  // before the queue; with both set this gives four folders.
  for (const auto& root : {roots.program_data, roots.local_app_data}) {
    if (!root) continue;
    const fs::path wer = *root / "Microsoft" / "Windows" / "WER";
    folders.push_back(wer / "ReportArchive");
    folders.push_back(wer / "ReportQueue");
  }
  return folders;
}

std::vector<fs::path> wer_report_folders(std::string_view exe_name, const WerRoots& roots) {
  const std::string stem = exe_stem(exe_name);
  // The prefixes are compared with the lowercased entry name, so a folder "AppCrash_Game.exe_..."
  // matches an exe given as "Game.exe".
  const std::string hang = "apphang_" + stem;
  const std::string crash = "appcrash_" + stem;

  struct Found {
    fs::path path;
    std::int64_t modified;
  };
  std::vector<Found> found;
  for (const fs::path& searched : wer_search_folders(roots)) {
    for (fs::path& entry : sorted_entries(searched)) {
      struct stat st {};
      // lstat skips a symbolic link to a folder, so only real folders inside the WER folders are
      // taken.
      if (::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      const std::string lower = core::to_lower_unicode(name_text(entry));
      if (!lower.starts_with(hang) && !lower.starts_with(crash)) continue;
      const std::int64_t modified = modified_nanos(entry);
      found.push_back({std::move(entry), modified});
    }
  }
  // The stable sort keeps the search order (roots, then names) among folders with equal times.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.modified > b.modified; });
  std::vector<fs::path> folders;
  folders.reserve(found.size());
  for (auto& f : found) folders.push_back(std::move(f.path));
  return folders;
}

std::string decode_wer_text(std::string_view bytes) { return decode_report_text(bytes); }

std::vector<WerReport> read_wer_reports(const std::vector<fs::path>& folders) {
  std::vector<WerReport> reports;
  // Only the first kWerFolderLimit folders are read. A folder whose Report.wer is missing or
  // unreadable is dropped, and no folder beyond the limit takes its place.
  const std::size_t count = std::min(folders.size(), kWerFolderLimit);
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path& folder = folders[i];
    // A path ending in a separator has no file name and would give an empty folder name, so it is
    // skipped.
    if (!folder.has_filename()) continue;
    const auto bytes = core::read_whole_file(folder / "Report.wer", core::kRecordFileLimit);
    if (!bytes) continue;
    WerReport report;
    report.folder_name = name_text(folder);
    report.text = decode_wer_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    report.dumps = wer_dump_files(folder, report.folder_name);
    reports.push_back(std::move(report));
  }
  return reports;
}

std::vector<DumpCandidate> wer_dump_files(const fs::path& folder, std::string_view folder_name) {
  std::vector<DumpCandidate> dumps;
  for (fs::path& entry : sorted_entries(folder)) {
    const std::string file_name = name_text(entry);
    if (!has_mdmp_extension(entry.filename().native())) continue;
    // Plain files only: a link would pull a file from elsewhere into the upload.
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Dumps over kWerDumpMaxBytes are left out whole, never cut.
    if (static_cast<std::uint64_t>(st.st_size) > kWerDumpMaxBytes) continue;
    dumps.push_back({"wer/" + std::string(folder_name) + "/" + file_name, std::move(entry)});
  }
  return dumps;
}

}  // namespace tarvo::launcher
