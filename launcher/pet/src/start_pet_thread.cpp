#include "tarvo/launcher/pet/pet_thread.hpp"
#include "tarvo/platform/threads.hpp"

namespace tarvo::launcher {

bool start_pet_thread(PetWindowOps& windows, PetState& state, core::Clock& clock) {
  auto thread =
      platform::start_named_thread(kPetThreadName, [&windows, &state, &clock] { pet_cursor_thread(windows, state, clock); });
  if (!thread) return false;
  // The process ends with _exit while the thread still ticks, so nothing waits for it.
  thread->detach();
  return true;
}

}  // namespace tarvo::launcher
