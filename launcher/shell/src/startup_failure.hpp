#pragma once
// Telling the player that the launcher cannot start.

#include <string>

namespace tarvo::launcher::shell {

// Whether a display server answers: DISPLAY names an X server that accepts a connection, or
// WAYLAND_DISPLAY names a socket that does. Called on the main thread before the application
// object exists.
bool display_available();

// Writes "Tarvo Launcher cannot start: {error}" to standard error and, when there is a
// display, shows the error box and waits until it is closed (SIGTERM and SIGINT close it too,
// once catch_quit_signals has run). Returns the exit status, 0.
// Called by main when the configuration cannot be used; no window exists yet.
int report_start_failure(const std::string& error, int argc, char** argv);

// Writes `sentence` and a line break to standard error and, when there is a display, shows it
// in an error box (caption "Tarvo Launcher") and waits until it is closed, as the failure box
// above. Called by main when a
// second start cannot hand over; no window exists yet.
void report_start_problem(const std::string& sentence, int argc, char** argv);

}  // namespace tarvo::launcher::shell
