#include <sys/stat.h>

#include "collect.hpp"
#include "plain_file.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/platform/temp_dir.hpp"

namespace tarvo::launcher {

namespace {

using report_detail::FileTime;

// At most this many folders go into one report; any after them in the sorted list are dropped.
constexpr std::size_t kCrashFolders = 2;

// A single path component only: an empty name, ".", "..", a slash or a NUL would let the joined
// path leave the intended folder, so each of them rejects the name.
bool plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// lstat does not follow a symbolic link, so a link to a folder is reported as a link and skipped.
bool is_folder_not_link(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Crash files the engine writes as text, which can carry the same secrets as the logs.
bool is_text_crash_file(std::string_view name) {
  return name.ends_with(".log") || name.ends_with(".txt") || name.ends_with(".ips") || name.ends_with(".json");
}

}  // namespace

std::optional<std::filesystem::path> game_crash_root(const PlayerLog& player_log) {
  if (!plain_component(player_log.company) || !plain_component(player_log.product)) return std::nullopt;
  return platform::temp_dir() / player_log.company / player_log.product / "Crashes";
}

std::vector<ReportEntry> collect_crash_files(const std::filesystem::path& crash_root, platform::SystemTime now,
                                             const ScrubText& scrub) {
  // Taken: written after now - 72 h (the future included); an unreadable time is 1970.
  const FileTime oldest_excluded{now.seconds - kCrashFolderMaxAgeSeconds, now.nanoseconds};
  std::vector<std::filesystem::path> recent;
  for (const std::string& name : report_detail::folder_names(crash_root)) {
    const std::filesystem::path folder = crash_root / name;
    if (!is_folder_not_link(folder)) continue;
    const FileTime written = report_detail::modified_time(folder).value_or(FileTime{});
    // Strictly later, so a folder written exactly at the cutoff is left out.
    if (written > oldest_excluded) recent.push_back(folder);
  }
  recent = sort_paths_by_modified_time(std::move(recent));
  if (recent.size() > kCrashFolders) recent.resize(kCrashFolders);

  std::vector<ReportEntry> entries;
  for (const std::filesystem::path& folder : recent) {
    const std::string folder_name = core::utf8_lossy(folder.filename().native());
    // Not following links here, together with the lstat check below, keeps linked files out of the
    // archive.
    for (const std::string& file_name : report_detail::folder_names(folder, /*follow_link=*/false)) {
      struct stat st {};
      const std::filesystem::path file = folder / file_name;
      if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // The size is checked before reading, so an oversized file is skipped without being read at
      // all.
      if (static_cast<std::uint64_t>(st.st_size) > kCrashFileMaxBytes) continue;
      auto bytes = report_detail::read_plain_file(file, kCrashFileMaxBytes);
      if (!bytes) continue;
      const std::string name = core::utf8_lossy(file_name);
      // Files that are not text go in as raw bytes, neither converted nor scrubbed.
      std::string data = is_text_crash_file(name) ? scrub(core::utf8_lossy(*bytes)) : std::move(*bytes);
      entries.push_back(ReportEntry{"crashes/" + folder_name + "/" + name, std::move(data)});
    }
  }
  return entries;
}

}  // namespace tarvo::launcher
