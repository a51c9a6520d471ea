#pragma once
// The reports folder (<data>/reports) keeps only the newest report and answer archives.

#include <cstddef>
#include <filesystem>

namespace tarvo::launcher {

inline constexpr std::size_t kKeptReportArchives = 10;

// Keeps the kKeptReportArchives newest archives of `folder` (by last-write time, newest first,
// ties in listing order) and deletes the others. An archive is an entry whose name's extension
// is exactly "zip" (".zip" alone has none; "x.ZIP" is not one). A link at `folder` is not
// followed: nothing is deleted then. Nothing is reported: a folder
// that cannot be listed, an entry that cannot be read or a deletion that fails is passed over.
// Called by the report and answer flows after they write an archive there; a worker thread.
void list_report_folder(const std::filesystem::path& folder);

}  // namespace tarvo::launcher
