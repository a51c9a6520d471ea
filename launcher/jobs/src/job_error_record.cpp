// keep_job_error and read_job_error: a failed job's reason across a start.
#include "tarvo/launcher/jobs/job_error_record.hpp"

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/log.hpp"

namespace tarvo::core::json {

template <>
struct Record<launcher::UserError> {
  static constexpr std::string_view name = "UserError";
  static constexpr auto fields = std::make_tuple(
      field("code", &launcher::UserError::code), field("message", &launcher::UserError::message),
      field("retryable", &launcher::UserError::retryable), field("offline", &launcher::UserError::offline));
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
  auto bytes = core::read_whole_file(job_error_record_file(install), kRecordLimit, core::LinkRule::Refuse);
  if (!bytes) return std::nullopt;
  auto error = core::json::parse<UserError>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!error) return std::nullopt;
  return std::move(*error);
}

}  // namespace tarvo::launcher
