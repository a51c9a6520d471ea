// close_data_folder: the data folder becomes the player's alone at every start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarvo/core/error.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/app/data_folder_check.hpp"
#include "tarvo/platform/os_error.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::startup";

}  // namespace

void close_data_folder(const std::filesystem::path& data_dir) {
  // The folder the check judged, followed through a link at its name as the check follows it;
  // the mode is changed on the open folder, never again by name.
  const platform::UniqueFd folder(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!folder.ok() || ::fstat(folder.get(), &st) != 0 || st.st_uid != ::geteuid()) return;
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 077) == 0) return;
  if (::fchmod(folder.get(), mode & ~mode_t{077}) != 0) {
    core::log::warn(kTarget, "could not close the data folder {} to other accounts: {}", core::path_display(data_dir),
                    platform::OsError::last().text());
    return;
  }
  core::log::info(kTarget, "closed the data folder {} to other accounts (its mode was {:04o})",
                  core::path_display(data_dir), mode);
}

}  // namespace tarvo::launcher
