// The probe of whether a drive keeps modes, and the clearing of what a stopped probe left.
#include "tarvo/platform/keeps_modes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "tarvo/platform/process_id.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::platform {

namespace {

// A probe takes a few calls; one whose file is older than this stopped long ago, whatever
// process has its id now.
constexpr time_t kProbeLasts = 10 * 60;

bool ended(pid_t pid, const struct stat& st) {
  if (!process_runs(pid)) return true;
  if (pid == ::getpid() || st.st_uid != ::geteuid()) return false;
  struct timespec now {};
  return ::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec - st.st_mtim.tv_sec > kProbeLasts;
}

}  // namespace

std::vector<std::string> remove_ended_probes(int folder, std::string_view prefix) {
  std::vector<std::string> removed;
  if (folder < 0 || prefix.empty()) return removed;
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
  if (listing == nullptr) {
    if (copy >= 0) ::close(copy);
    return removed;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const auto pid = process_id_spelled(name.substr(prefix.size()));
    struct stat st {};
    if (!pid || ::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if ((!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) || !ended(*pid, st)) continue;
    if (::unlinkat(folder, entry->d_name, 0) == 0) removed.emplace_back(name);
  }
  ::closedir(listing);
  return removed;
}

std::optional<bool> folder_keeps_modes(int folder, std::string_view probe_prefix) {
  if (folder < 0) return std::nullopt;
  UniqueFd probe(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  std::string name;
  if (!probe.ok()) {
    if (errno == EROFS) return false;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::nullopt;
    (void)remove_ended_probes(folder, probe_prefix);
    name = std::string(probe_prefix) + std::to_string(::getpid());
    // One of this process's own, left by a probe a failure cut short, goes too.
    (void)::unlinkat(folder, name.c_str(), 0);
    probe.reset(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!probe.ok()) return errno == EROFS ? std::optional<bool>(false) : std::nullopt;
  }
  // Two modes, each read back: a drive that shows one mode for every file shows it for one of them.
  bool kept = true;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}}) {
    struct stat st {};
    if (::fchmod(probe.get(), mode) != 0 || ::fstat(probe.get(), &st) != 0 || (st.st_mode & 0777) != mode) {
      kept = false;
      break;
    }
  }
  if (!name.empty()) (void)::unlinkat(folder, name.c_str(), 0);
  return kept;
}

}  // namespace tarvo::platform
