// Moves and deletes that wait out a file held by another process.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "fsutil/detail.hpp"
#include "tarvo/core/fsutil.hpp"

namespace tarvo::core {

namespace {

using std::chrono::milliseconds;

// The errors another process causes while it holds a file (open for execution, busy, or
// refused while a scanner or the game has it); only these are worth waiting for.
bool is_transient(int err) { return err == EBUSY || err == ETXTBSY || err == EACCES || err == EPERM; }

// A folder never stops being one by waiting, so it is a failure of its own and not "in use".
bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first answer to a refused move or delete: a file without write permission for its owner
// (what a read-only flag becomes here) is made writable. Failures change nothing.
void make_path_writable(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
    ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
  }
}

// Waits between attempts: 50 ms, doubling, at most 1 s.
class WaitSchedule {
 public:
  Clock::duration next() {
    const milliseconds wait = next_;
    next_ = std::min(next_ * 2, milliseconds(1000));
    return wait;
  }

 private:
  milliseconds next_{50};
};

// What the retry loop asks about its subject: whether it is a folder, and making it writable.
struct ByPath {
  const std::filesystem::path& path;
  bool folder() const { return is_folder(path); }
  void make_writable() const { make_path_writable(path); }
};

// The same for an entry named relative to an open folder, never through a link.
struct InFolder {
  int dir;
  const char* name;
  bool folder() const {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  }
  void make_writable() const {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
      ::fchmodat(dir, name, (st.st_mode & 07777) | S_IWUSR, 0);
    }
  }
};

// Runs `attempt` until it succeeds, fails for good, or the file stays held past the budget.
// `settle` turns an error that is not a held file into the call's result.
template <class Subject, class Attempt, class Settle>
Result<void> retry_while_held(const std::filesystem::path& shown, const Subject& subject,
                              std::chrono::nanoseconds budget, const RetryEnv& env, Attempt attempt, Settle settle) {
  const Clock::time_point start = env.clock.now();
  bool made_writable = false;
  WaitSchedule waits;
  for (;;) {
    const int err = attempt();
    if (err == 0) return {};
    if (!is_transient(err) || subject.folder()) return settle(err);
    if (!made_writable) {
      made_writable = true;
      subject.make_writable();
      continue;
    }
    if (env.clock.now() - start >= budget) {
      return std::unexpected(CoreError::in_use(shown, platform::OsError::from_errno(err)));
    }
    env.clock.sleep_for(waits.next());
  }
}

}  // namespace

Result<void> rename_retrying(const std::filesystem::path& source, const std::filesystem::path& target,
                             std::chrono::nanoseconds budget, const RetryEnv& env) {
  return retry_while_held(
      target, ByPath{target}, budget, env, [&] { return env.calls.rename(source, target); },
      [&](int err) -> Result<void> {
        if (err == EXDEV) {
          if (auto copied = fsutil_detail::copy_into_place(source, target); !copied) return copied;
          // The copy is in place; a source that cannot be deleted only costs space.
          (void)env.calls.unlink(source);
          return {};
        }
        return std::unexpected(CoreError::io(io_op::replace, target, platform::OsError::from_errno(err)));
      });
}

Result<void> rename_at_retrying(int from_dir, const char* from, int to_dir, const char* to,
                                const std::filesystem::path& shown, std::chrono::nanoseconds budget,
                                const RetryEnv& env) {
  return retry_while_held(
      shown, InFolder{to_dir, to}, budget, env, [&] { return env.calls.rename_at(from_dir, from, to_dir, to); },
      [&](int err) -> Result<void> {
        if (err == EXDEV) {
          if (auto copied = fsutil_detail::copy_into_folder(from_dir, from, to_dir, to, shown); !copied) return copied;
          // The copy is in place; a source that cannot be deleted only costs space.
          (void)env.calls.unlink_at(from_dir, from);
          return {};
        }
        return std::unexpected(CoreError::io(io_op::replace, shown, platform::OsError::from_errno(err)));
      });
}

Result<void> remove_file_retrying(const std::filesystem::path& path, std::chrono::nanoseconds budget,
                                  const RetryEnv& env) {
  return retry_while_held(
      path, ByPath{path}, budget, env, [&] { return env.calls.unlink(path); },
      [&](int err) -> Result<void> {
        if (err == ENOENT || err == ENOTDIR) return {};
        return std::unexpected(CoreError::io(io_op::remove, path, platform::OsError::from_errno(err)));
      });
}

namespace fsutil_detail {

Result<void> remove_at_retrying(int dir, const char* name, const std::filesystem::path& shown,
                                std::chrono::nanoseconds budget, const RetryEnv& env) {
  return retry_while_held(
      shown, InFolder{dir, name}, budget, env, [&] { return env.calls.unlink_at(dir, name); },
      [&](int err) -> Result<void> {
        if (err == ENOENT) return {};
        return std::unexpected(CoreError::io(io_op::remove, shown, platform::OsError::from_errno(err)));
      });
}

}  // namespace fsutil_detail

}  // namespace tarvo::core
