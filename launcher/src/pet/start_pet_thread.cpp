#include <pthread.h>

#include <system_error>
#include <thread>

#include "tarvo/launcher/pet_thread.hpp"

namespace tarvo::launcher {

bool start_pet_thread(PetWindowOps& windows, PetState& state, core::Clock& clock) {
  try {
    std::thread thread([&windows, &state, &clock] { pet_cursor_thread(windows, state, clock); });
    // The name is what the system shows for the thread; failing to set it changes nothing else.
    (void)::pthread_setname_np(thread.native_handle(), kPetThreadName);
    // The process ends with _exit while the thread still ticks, so nothing waits for it.
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tarvo::launcher
