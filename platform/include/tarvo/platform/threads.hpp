#pragma once
// Starting threads: every thread of the system that the system shows by name, and threads whose
// stack size matters.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <thread>

#include "tarvo/platform/os_error.hpp"

namespace tarvo::platform {

// Starts `body` on a new thread that the system shows as `name` (Linux keeps its first 15
// bytes) from the moment this returns. The thread is the caller's to join or detach. The error is the system's when no
// thread can be made (`body` has not run then); each caller decides what follows: go without,
// try later, or end the process. Any thread.
std::expected<std::thread, OsError> start_named_thread(std::string name, std::function<void()> body);

// Runs `body` on a new thread with a stack of exactly `stack_bytes` and waits until it ends.
// `name` (at most 15 bytes are kept) is what the system shows for the thread. The error is the
// system's when the thread cannot be made; `body` has not run then. Called by the program's
// main thread at start-up.
std::expected<void, OsError> run_with_stack(std::size_t stack_bytes, const char* name, const std::function<void()>& body);

// The stack size of the calling thread as the system reports it.
std::size_t current_stack_size();

}  // namespace tarvo::platform
