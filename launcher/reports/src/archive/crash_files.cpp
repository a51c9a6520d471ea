#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "collect.hpp"
#include "plain_file.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/util.hpp"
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

namespace {

// One file of a crash folder, in the order the archive lists it.
struct CrashFile {
  std::string name;  // "crashes/{folder}/{file}"
  std::string file_name;
  std::filesystem::path path;
  std::uint64_t size = 0;
  FileTime written;
  std::uint64_t cost = 0;  // what it takes of the budget as it was measured
  bool fits = false;
};

// Whether the bytes of a file named `name` are taken as text.
bool taken_as_text(std::string_view name, std::string_view head) {
  // A text can carry the same secrets as the logs, whatever its name ("settings.ini",
  // "Player.log.1") or its bytes (a log cut by a power failure holds NULs).
  return text_form(head).text || name_says_text(name);
}

// What a file of `size` bytes takes of the budget: a text at most its tail.
std::uint64_t cost_of(std::uint64_t size, bool text) { return text ? std::min(size, kReportTailBytes) : size; }

// The measure of a file before anything is read whole; none when it is no plain file of at most
// kCrashFileMaxBytes or cannot be opened.
std::optional<std::uint64_t> measure(const std::filesystem::path& path, std::string_view name) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.ok()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kCrashFileMaxBytes) return std::nullopt;
  if (size <= kReportTailBytes) return size;
  auto head = report_detail::read_span(fd.get(), 0, report_detail::kTextHeadBytes);
  if (!head) return std::nullopt;
  return cost_of(size, taken_as_text(name, *head));
}

// Why a file that fitted its share gives no member after all.
enum class NoMember : std::uint8_t { Unreadable, OverItsShare };

// The member of a file that fits its share `allowed` of the budget. Unreadable when it cannot be
// read or is no longer a plain file of at most kCrashFileMaxBytes; over its share when it has
// grown past it since it was measured.
std::expected<std::string, NoMember> member_of(const CrashFile& file, std::uint64_t allowed, const ScrubText& scrub) {
  const auto unreadable = std::unexpected(NoMember::Unreadable);
  // Measured again on the open file: what is read is what was judged.
  platform::UniqueFd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.ok()) return unreadable;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return unreadable;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kCrashFileMaxBytes) return unreadable;
  if (size <= kReportTailBytes) {
    if (size > allowed) return std::unexpected(NoMember::OverItsShare);
    auto bytes = report_detail::read_span(fd.get(), 0, size);
    if (!bytes) return unreadable;
    if (!taken_as_text(file.file_name, *bytes)) return std::move(*bytes);
    std::string text = decode_report_text(*bytes);
    bytes.reset();  // one copy of a text at a time
    return scrub(text);
  }
  auto head = report_detail::read_span(fd.get(), 0, report_detail::kTextHeadBytes);
  if (!head) return unreadable;
  const bool text = taken_as_text(file.file_name, *head);
  if (cost_of(size, text) > allowed) return std::unexpected(NoMember::OverItsShare);
  if (!text) {
    auto bytes = report_detail::read_span(fd.get(), 0, size);
    if (!bytes) return unreadable;
    return std::move(*bytes);
  }
  auto tail = report_detail::read_text_tail(fd.get(), size, text_form(*head));
  if (!tail) return unreadable;
  return scrub(*tail);
}

// A plain file of a crash folder as the listing found it, before anything of it is opened.
struct Listed {
  FileTime written;
  std::size_t folder = 0;  // its folder's place among the crash folders
  std::string name;        // its name as the folder holds it
  std::uint64_t size = 0;
};

// Whether `a` comes before `b` in the newest-first order: newer, or as new and listed earlier
// (folder order, then name order).
bool newer(const Listed& a, const Listed& b) {
  if (a.written != b.written) return a.written > b.written;
  if (a.folder != b.folder) return a.folder < b.folder;
  return a.name < b.name;
}

// The kCrashFilesMaxCount newest plain files of at most kCrashFileMaxBytes of `folders`, in
// folder and name order and measured; `not_listed` counts the other such files. A folder of
// many files is read one entry at a time, and only the newest ones found so far are kept.
std::vector<CrashFile> newest_crash_files(const std::vector<std::filesystem::path>& folders,
                                          std::uint64_t& not_listed) {
  // A heap whose top is the oldest of those kept, the first to give way to a newer file.
  std::vector<Listed> kept;
  for (std::size_t at = 0; at < folders.size(); ++at) {
    platform::UniqueFd fd(::open(folders[at].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) continue;
    const int listing = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (dir == nullptr) {
      if (listing >= 0) ::close(listing);
      continue;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      if (static_cast<std::uint64_t>(st.st_size) > kCrashFileMaxBytes) continue;
      Listed file{FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}, at, std::string(name),
                  static_cast<std::uint64_t>(st.st_size)};
      if (kept.size() == kCrashFilesMaxCount) {
        ++not_listed;
        if (!newer(file, kept.front())) continue;
        std::pop_heap(kept.begin(), kept.end(), newer);
        kept.back() = std::move(file);
      } else {
        kept.push_back(std::move(file));
      }
      std::push_heap(kept.begin(), kept.end(), newer);
    }
    ::closedir(dir);
  }
  std::sort(kept.begin(), kept.end(), [](const Listed& a, const Listed& b) {
    return a.folder != b.folder ? a.folder < b.folder : a.name < b.name;
  });

  std::vector<CrashFile> files;
  for (const Listed& listed : kept) {
    const std::filesystem::path& folder = folders[listed.folder];
    const std::filesystem::path path = folder / listed.name;
    const std::string name = member_name_part(listed.name);
    const auto cost = measure(path, name);
    if (!cost) continue;
    files.push_back(CrashFile{.name = "crashes/" + member_name_part(folder.filename().native()) + "/" + name,
                              .file_name = name,
                              .path = path,
                              .size = listed.size,
                              .written = listed.written,
                              .cost = *cost});
  }
  return files;
}

}  // namespace

CrashFiles collect_crash_files(const std::filesystem::path& crash_root, platform::SystemTime now,
                               const ScrubText& scrub, const EntrySink& sink, std::uint64_t budget) {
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

  std::uint64_t not_listed = 0;
  std::vector<CrashFile> files = newest_crash_files(recent, not_listed);

  // The budget goes to the newest files first; one that does not fit leaves the rest to the
  // smaller ones after it.
  std::vector<CrashFile*> newest;
  for (CrashFile& file : files) newest.push_back(&file);
  std::stable_sort(newest.begin(), newest.end(),
                   [](const CrashFile* a, const CrashFile* b) { return a->written > b->written; });
  std::uint64_t left = budget;
  for (CrashFile* file : newest) {
    if (file->cost > left) continue;
    file->fits = true;
    left -= file->cost;
  }

  CrashFiles out;
  out.not_listed = not_listed;
  for (const CrashFile& file : files) {
    if (file.fits) {
      auto data = member_of(file, file.cost, scrub);
      if (!data && data.error() == NoMember::Unreadable) continue;
      if (data) {
        sink(file.name, *data);
        out.included.push_back(file.name);
        continue;
      }
    }
    sink(file.name, fmt::format("[left out: the crash files of a report take {} MB together at most, and newer "
                                "ones came first; this file has {} bytes]\n",
                                budget >> 20, file.size));
    out.left_out.push_back(file.name);
  }
  return out;
}

}  // namespace tarvo::launcher
