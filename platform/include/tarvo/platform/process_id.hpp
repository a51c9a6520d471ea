#pragma once
// Process ids that names of leftover files carry: the writer's own temporary files and the drive
// probe's files end with the id of the process that made them. Any thread.

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace tarvo::platform {

// The process id spelled by `digits` (decimal digits only), or none. An id too large for any
// process answers the largest id, which no running process has.
std::optional<pid_t> process_id_spelled(std::string_view digits);

// Whether a process with id `pid` runs now, whoever's it is.
bool process_runs(pid_t pid);

}  // namespace tarvo::platform
