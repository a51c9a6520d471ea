#pragma once
// Whether a file on disk is the program of a running process.

#include <filesystem>

namespace tarvo::platform {

// True when some process runs `file`: opening it for writing is refused because it is being
// executed (ETXTBSY), or a process's image (/proc/<pid>/exe) is that very file (same device
// and inode). A file that is missing or cannot be looked at is not running. Processes of other
// users whose image cannot be read are not seen. Nothing is written. Any thread.
bool is_running_executable(const std::filesystem::path& file);

}  // namespace tarvo::platform
