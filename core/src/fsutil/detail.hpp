#pragma once
// Helpers shared by the file operations; not part of the public surface.

#include <filesystem>
#include <string>
#include <string_view>

#include "tarvo/core/error.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::core::fsutil_detail {

// "<name><suffix><pid>" beside `target` ("<suffix><pid>" when the target names no file).
std::filesystem::path sibling_with_pid(const std::filesystem::path& target, std::string_view suffix);

// Copies `source` over `target` when the two lie on different file systems: through a
// temporary sibling of the target that is flushed and then renamed into place, so the target
// never holds a partial copy. Io "copy" with the target on failure. The source is left alone.
Result<void> copy_into_place(const std::filesystem::path& source, const std::filesystem::path& target);

// The same between two open folders: the entry `from` of `from_dir` is copied to `to` in
// `to_dir` through a temporary sibling there. Io "copy" with `shown` on failure.
Result<void> copy_into_folder(int from_dir, const char* from, int to_dir, const char* to,
                              const std::filesystem::path& shown);

// The open folder that holds the last level of `relative` beneath `base`, every level opened
// from the one above it without following a link. When a level is missing, not a folder, or a
// link, `dir` is not open and `found` says which (Absent or BehindLink). Io "delete" with the
// full path when a level cannot be opened for another reason.
struct ParentBeneath {
  platform::UniqueFd dir;
  std::string name;  // the last level of `relative`
  Removal found = Removal::Removed;
};
Result<ParentBeneath> open_parent_beneath(const std::filesystem::path& base, std::string_view relative);

// Deletes the entry `name` of the open folder `dir` (`shown` in errors) with the waits of
// remove_file_retrying. A missing entry counts as deleted.
Result<void> remove_at_retrying(int dir, const char* name, const std::filesystem::path& shown,
                                std::chrono::nanoseconds budget, const RetryEnv& env);

}  // namespace tarvo::core::fsutil_detail
