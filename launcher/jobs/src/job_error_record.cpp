// keep_job_error and read_job_error: a failed job's reason across a start.
#include "tarvo/launcher/jobs/job_error_record.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/platform/accounts.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core::json {

template <>
struct Record<launcher::UserError> {
  static constexpr std::string_view name = "UserError";
  static constexpr auto fields = std::make_tuple(
      field("code", &launcher::UserError::code), field("message", &launcher::UserError::message),
      field("retryable", &launcher::UserError::retryable), field("offline", &launcher::UserError::offline),
      field("job", &launcher::UserError::job));
};

}  // namespace tarvo::core::json

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::launcher";
constexpr std::string_view kRecordName = "job-error.json";
constexpr std::uint64_t kRecordLimit = 64 * 1024;

// Whether the staging folder holds anything: a download the record can tell of.
bool something_staged(const fs::path& install) {
  std::error_code ec;
  const fs::directory_iterator it(core::staging_dir(install), ec);
  return !ec && it != fs::directory_iterator();
}

// Written by this user and by nobody else since: the user owns it and no other account may
// write it (a group of the user's own may), as the staging area's entries are judged. Another
// account that may write the state folder or the record could put any sentence there, to be
// shown as the launcher's own. `fd` is the entry `st` describes.
bool this_users_alone(int fd, const struct stat& st) {
  return st.st_uid == ::geteuid() && !platform::open_to_others(platform::Access::Write, st,
                                                               fmt::format("/proc/self/fd/{}", fd).c_str(),
                                                               ::geteuid());
}

// Says why a record that stands there is not read.
void not_read(const fs::path& install, std::string_view why) {
  core::log::warn(kTarget, "not telling the reason kept in {}: {}", core::path_display(job_error_record_file(install)),
                  why);
}

}  // namespace

fs::path job_error_record_file(const fs::path& install) { return core::state_dir(install) / kRecordName; }

void keep_job_error(const fs::path& install, const std::optional<UserError>& error) {
  if (error && something_staged(install)) {
    if (auto kept = core::write_record_replace(job_error_record_file(install), core::json::to_pretty(*error),
                                               kRecordLimit);
        !kept) {
      core::log::warn(kTarget, "a new start will not tell why the job stopped: {}", kept.error().display());
    }
    return;
  }
  // Reached from the game folder level by level, so a link in the state folder's place is not
  // followed.
  const std::string relative = core::state_dir(install).filename().string() + "/" + std::string(kRecordName);
  if (auto removed = core::remove_file_beneath(install, relative, std::chrono::seconds(0)); !removed) {
    core::log::warn(kTarget, "could not remove an old job's reason: {}", removed.error().display());
  }
}

std::optional<UserError> read_job_error(const fs::path& install) {
  // The state folder reached from the game folder without following a link, and the record in
  // it opened without following one: what is judged below is what is read.
  const auto state = core::open_folder_beneath(install, core::kStateFolderName, false);
  if (!state || !state->dir.ok()) return std::nullopt;
  struct stat st {};
  if (::fstat(state->dir.get(), &st) != 0) return std::nullopt;
  constexpr int kOpen = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  const platform::UniqueFd file(::openat(state->dir.get(), std::string(kRecordName).c_str(), kOpen));
  if (!file.ok()) return std::nullopt;
  if (!this_users_alone(state->dir.get(), st)) {
    not_read(install, "other accounts may change its folder");
    return std::nullopt;
  }
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (!this_users_alone(file.get(), st)) {
    not_read(install, "another account may have written it");
    return std::nullopt;
  }
  // Read through the descriptor judged, within the record's limit.
  auto bytes = core::read_whole_file(fmt::format("/proc/self/fd/{}", file.get()), kRecordLimit);
  if (!bytes) return std::nullopt;
  auto error = core::json::parse<UserError>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!error) return std::nullopt;
  return std::move(*error);
}

}  // namespace tarvo::launcher
