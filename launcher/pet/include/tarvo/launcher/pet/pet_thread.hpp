#pragma once
// The pet thread: about thirty times a second it follows the cursor for the pet page, switches
// the pet window's click-through so clicks pass everywhere but over the pet, and keeps the pet
// window shown exactly while the main window is shown and not minimised. While the pet is hidden
// after the main window it sleeps until the main window changes (PetState::main_window_changed).

#include <atomic>
#include <chrono>
#include <cstdint>

#include "tarvo/core/clock.hpp"
#include "tarvo/launcher/pet/pet.hpp"
#include "tarvo/launcher/app/app_handle.hpp"

namespace tarvo::launcher {

// The thread's name, also the OS thread name (within Linux's 15 bytes).
inline constexpr char kPetThreadName[] = "tarvo-pet";

inline constexpr std::chrono::milliseconds kPetTickPeriod{33};
inline constexpr std::chrono::milliseconds kPetMissingWait{300};
inline constexpr std::uint32_t kPetSyncEveryVisible = 3;
inline constexpr std::uint32_t kPetSyncEveryHidden = 8;
inline constexpr double kPetHitboxMargin = 4.0;
inline constexpr double kPetCursorThreshold = 0.5;

// The visibility sync_pet_visibility last applied to the pet window: 0 none yet, 1 hidden,
// 2 shown. Process-wide; tests pass a byte of their own.
std::atomic<std::uint8_t>& pet_visibility_state();

// Shows or hides the pet window to match the main window (shown while the main window is
// visible and not minimised), lays it out before showing it, switches its web view with it and
// tells the page with pet:visible. Every failure is silent. Pet thread only.
void sync_pet_visibility(PetWindowOps& windows, PetState& state,
                         std::atomic<std::uint8_t>& applied = pet_visibility_state());

// The thread's loop, one tick at a time, so tests can drive ticks with a fake clock.
class PetTicker {
 public:
  PetTicker(PetWindowOps& windows, PetState& state, core::Clock& clock,
            std::atomic<std::uint8_t>& applied = pet_visibility_state());

  // One tick: waits a period, then looks for the pet window and, while it is shown, follows the
  // cursor (the pet's visibility and the cursor, asked at once: visible_and_cursor); every few
  // ticks it synchronises the pet's visibility between the two and asks once more whether the pet
  // is still shown. A synchronisation that hid the
  // pet, or found it hidden, after the main window blocks until the main window changes, and the
  // tick after it synchronises again.
  void tick();

  std::uint32_t ticks() const { return ticks_; }
  std::uint32_t hidden_ticks() const { return hidden_ticks_; }

 private:
  // `cursor`: the position asked together with the visibility, unless the tick `syncs`.
  void visible_tick(bool syncs, WindowAnswer<std::pair<double, double>> cursor);

  PetWindowOps& windows_;
  PetState& state_;
  core::Clock& clock_;
  std::atomic<std::uint8_t>& applied_;
  std::uint32_t ticks_ = 0;
  std::uint32_t hidden_ticks_ = 0;
};

// Body of the thread tarvo-pet: ticks until the process ends; never returns. Everything it
// uses must live until then (the process ends with _exit, so nothing is torn down under it).
[[noreturn]] void pet_cursor_thread(PetWindowOps& windows, PetState& state, core::Clock& clock);

// Starts the thread tarvo-pet with pet_cursor_thread and lets it run on its own (it is never
// joined). False when the system cannot make the thread; the caller goes on without it. Called
// by the set-up step on the UI thread.
bool start_pet_thread(PetWindowOps& windows, PetState& state, core::Clock& clock);

}  // namespace tarvo::launcher
