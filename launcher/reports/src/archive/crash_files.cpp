#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "collect.hpp"
#include "plain_file.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/util.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/temp_dir.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

using report_detail::FileTime;

constexpr std::size_t kCrashFolders = 2;

bool plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool is_folder_not_link(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why the entry `name` of the open folder `parent` could not be opened as a folder; `error` is
// the errno of that attempt.
std::string unopened_reason(int parent, const std::string& name, int error) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return "is a link";
    if (!S_ISDIR(st.st_mode)) return "is not a folder";
  }
  return "cannot be opened: " + platform::OsError::from_errno(error).text();
}

}  // namespace

std::expected<bool, std::string> check_crash_root(const std::filesystem::path& temp_folder,
                                                  const PlayerLog& player_log) {
  if (!plain_component(player_log.company) || !plain_component(player_log.product)) return false;
  // The temporary folder is the system's (or the player's own TMPDIR): it may be a link itself.
  platform::UniqueFd folder(::open(temp_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.ok()) return false;
  const uid_t player = ::geteuid();
  std::filesystem::path walked = temp_folder;
  for (const std::string& name : {player_log.company, player_log.product, std::string("Crashes")}) {
    walked /= name;
    const auto refused = [&](std::string_view reason) {
      return std::unexpected(
          fmt::format("crash files left out of the report: {} {}", core::path_display(walked), reason));
    };
    // Each level is opened below the one checked before it, never through a link: a name that
    // another account planted in the shared folder cannot lead the walk somewhere else.
    platform::UniqueFd next(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) {
      const int error = errno;
      if (error == ENOENT) return false;
      return refused(unopened_reason(folder.get(), name, error));
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return refused("cannot be opened: " + platform::OsError::last().text());
    if (st.st_uid != player) return refused("belongs to another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refused("can be changed by other users");
    folder = std::move(next);
  }
  return true;
}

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
    if (written > oldest_excluded) recent.push_back(folder);
  }
  recent = sort_paths_by_modified_time(std::move(recent));
  if (recent.size() > kCrashFolders) recent.resize(kCrashFolders);

  std::vector<ReportEntry> entries;
  for (const std::filesystem::path& folder : recent) {
    const std::string folder_name = core::utf8_lossy(folder.filename().native());
    for (const std::string& file_name : report_detail::folder_names(folder, /*follow_link=*/false)) {
      struct stat st {};
      const std::filesystem::path file = folder / file_name;
      if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (static_cast<std::uint64_t>(st.st_size) > kCrashFileMaxBytes) continue;
      auto bytes = report_detail::read_plain_file(file, kCrashFileMaxBytes);
      if (!bytes) continue;
      const std::string name = core::utf8_lossy(file_name);
      // A text can carry the same secrets as the logs, whatever its name ("settings.ini",
      // "Player.log.1") or its bytes (a log cut by a power failure holds NULs).
      const TextForm form = text_form(*bytes);
      std::string data = form.text || name_says_text(name) ? scrub(decode_report_text(*bytes)) : std::move(*bytes);
      entries.push_back(ReportEntry{"crashes/" + folder_name + "/" + name, std::move(data)});
    }
  }
  return entries;
}

}  // namespace tarvo::launcher
