#pragma once
// Crash-report folders of the game ("Windows Error Reporting" folders): for each of the game's
// ten newest folders a problem report carries the text of its "Report.wer" and its minidumps.
//
// Everything here runs on the report builder's worker thread and treats every file-system
// error as absence: nothing in it fails a report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvo/launcher/reports/dump_candidate.hpp"

namespace tarvo::launcher {

inline constexpr std::size_t kWerFolderLimit = 10;
inline constexpr std::uint64_t kWerDumpMaxBytes = 67'108'864;

// The two places the report folders live under. An unset variable leaves its place out.
struct WerRoots {
  std::optional<std::filesystem::path> program_data;    // $ProgramData
  std::optional<std::filesystem::path> local_app_data;  // $LOCALAPPDATA
  // From the environment variables ProgramData and LOCALAPPDATA.
  static WerRoots from_environment();
};

// The four searched folders, in order: ProgramData's ReportArchive and ReportQueue, then
// LOCALAPPDATA's, each under "Microsoft/Windows/WER".
std::vector<std::filesystem::path> wer_search_folders(const WerRoots& roots);

// The game's report folders, newest first: folders (not links) in the searched folders whose
// lowercased name starts with "apphang_{stem}" or "appcrash_{stem}", where the stem is
// `exe_name` with every trailing ".exe" removed, then lowercased. A stable order by last
// modification, listings taken in name order; an unreadable time counts as 1970.
std::vector<std::filesystem::path> wer_report_folders(std::string_view exe_name, const WerRoots& roots);

// One selected folder as the builder receives it.
struct WerReport {
  std::string folder_name;            // the folder's name as text (bad bytes as U+FFFD)
  std::string text;                   // its "Report.wer", decoded
  std::vector<DumpCandidate> dumps;   // its minidumps, in name order
};

// The first kWerFolderLimit folders of `folders`, in order, less those whose "Report.wer"
// cannot be read (they still count toward the limit). The text is decoded as the report's other
// texts are, by what its content says along the whole text: UTF-8, UTF-16 or UTF-32 of either
// byte order, with or without a mark (a cut last unit dropped, bad sequences and unpaired
// surrogates as U+FFFD), with whatever another reading of its bytes shows as a secret already
// left out. The builder scrubs it.
std::vector<WerReport> read_wer_reports(const std::vector<std::filesystem::path>& folders);

// The minidumps of `folder`, in name order: plain files whose extension is "mdmp" in any case
// (the part after the last dot, unless that dot starts the name) and whose size is at most
// kWerDumpMaxBytes, each as "wer/{folder_name}/{file name}".
std::vector<DumpCandidate> wer_dump_files(const std::filesystem::path& folder, std::string_view folder_name);

// The text of a "Report.wer" file's bytes (the decoding above).
std::string decode_wer_text(std::string_view bytes);

}  // namespace tarvo::launcher
