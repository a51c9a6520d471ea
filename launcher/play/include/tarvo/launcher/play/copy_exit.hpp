#pragma once
// What the exit-waiting thread of a started copy hands to that copy's watch thread.

#include <atomic>
#include <cstdint>
#include <memory>

namespace tarvo::launcher {

// Shared by the exit-waiting thread (the only writer) and the watch thread of one copy.
struct CopyExit {
  // The processor time (user + system) of the ended copy in milliseconds, read from the
  // process before it was reaped; -1 when it could not be read. Written before `exited`.
  std::atomic<std::int64_t> final_cpu_ms{-1};
  // Set once the copy has ended and been reaped. Release/acquire orders `final_cpu_ms`.
  std::atomic<bool> exited{false};
};

using CopyExitPtr = std::shared_ptr<CopyExit>;

}  // namespace tarvo::launcher
