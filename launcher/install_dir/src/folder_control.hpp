#pragma once
// Whether other accounts on this computer could change an install folder. Looks at the disk;
// called by the install-folder check on a blocking-pool thread, any thread may call it.

#include <string_view>

namespace tarvo::launcher {

// True when the folder, or, while it does not exist yet, the nearest existing folder above it
// that the launcher would create it in, is not owned by the player (the effective user) or may
// be written by its group or others without the sticky bit. The folders above it count the
// same way, with root also a fine owner, and so does every link on the way (by its owner).
// `folder` is an absolute path text without a NUL byte.
bool others_can_change_folder(std::string_view folder);

}  // namespace tarvo::launcher
