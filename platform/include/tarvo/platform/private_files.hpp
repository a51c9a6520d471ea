#pragma once
// What the launcher's process makes without a mode of its own (the web engine's storage, Qt's
// settings) is the player's alone: the process runs with a umask that takes everything from the
// group and others, while the programs it starts (the game, the diagnostic script) get the umask
// it was given, as they would by hand.

namespace tarvo::platform {

// Adds group and others to the process's umask and keeps the umask found, which every child of
// spawn() gets back before its exec. Called once at start-up, before any thread starts.
void keep_new_files_private();

// Puts the umask found by keep_new_files_private back (nothing when it was not changed): for a
// child between its fork and its exec (one system call), or for the process before it replaces
// itself with a program that changes it again.
void restore_given_umask();

}  // namespace tarvo::platform
