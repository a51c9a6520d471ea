#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "temporary_files.hpp"
#include "tarvo/platform/folder_names.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

bool is_report_temporary_name(std::string_view name) {
  const auto letters = [](std::string_view tail) {
    return tail.size() == kTemporaryLetters && std::ranges::all_of(tail, [](char c) {
             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
  };
  return std::ranges::any_of(std::initializer_list<std::string_view>{kSpoolFilePrefix, kArchiveFilePrefix},
                             [&](std::string_view prefix) {
                               return name.starts_with(prefix) && letters(name.substr(prefix.size()));
                             });
}

void remove_killed_report_files(const std::filesystem::path& folder, platform::SystemTime now) {
  // Opened as the writers open it, so that the files are looked for where they were made (the
  // desktop may be a link to another drive); nothing below it is followed.
  const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return;
  const auto names = platform::names_in_folder(dir.get());
  if (!names) return;
  const uid_t user = ::geteuid();
  for (const std::string& name : *names) {
    if (!is_report_temporary_name(name)) continue;
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != user) continue;
    // A time ahead of `now` (a clock set back) is no sign of an end either.
    if (st.st_mtim.tv_sec >= now.seconds - kAbandonedAfterSeconds) continue;
    (void)::unlinkat(dir.get(), name.c_str(), 0);
  }
}

}  // namespace tarvo::launcher
