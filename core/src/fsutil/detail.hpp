#pragma once
// Helpers shared by the file operations; not part of the public surface.

#include <filesystem>
#include <string_view>

#include "tarvo/core/error.hpp"

namespace tarvo::core::fsutil_detail {

// "<name><suffix><pid>" beside `target` ("<suffix><pid>" when the target names no file).
std::filesystem::path sibling_with_pid(const std::filesystem::path& target, std::string_view suffix);

// Copies `source` over `target` when the two lie on different file systems: through a
// temporary sibling of the target that is flushed and then renamed into place, so the target
// never holds a partial copy. Io "copy" with the target on failure. The source is left alone.
Result<void> copy_into_place(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tarvo::core::fsutil_detail
