#pragma once
// The system's folder for temporary files, where programs (the game among them) leave crash
// folders. Read afresh on each call; any thread may call it while no thread changes the
// environment.

#include <filesystem>

namespace tarvo::platform {

// $TMPDIR when it is set and not empty, else "/tmp".
std::filesystem::path temp_dir();

}  // namespace tarvo::platform
