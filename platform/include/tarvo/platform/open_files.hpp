#pragma once
// The process's limit on open files. The launcher holds many files at once while it installs
// (downloads in flight, staged files waiting for their flush, the web engine's own), so it
// takes all the room the system allows, as programs that hold many files do; the programs it
// starts get the limit it was given, as they would by hand.

#include <expected>

#include "tarvo/platform/os_error.hpp"

namespace tarvo::platform {

// Raises the soft limit on open files to the hard one and keeps the soft limit found, which
// every child of spawn() gets back before its exec. Called once at start-up, before any thread
// starts. Fails with the system's error when the limit cannot be read or changed; the process
// keeps its limit then.
std::expected<void, OsError> raise_open_file_limit();

// Puts the soft limit found by raise_open_file_limit back (nothing when it was not raised):
// for a child between its fork and its exec (only system calls), or for the process before it
// replaces itself with a program that raises it again.
void restore_open_file_limit();

}  // namespace tarvo::platform
