#pragma once
// The pet thread: about thirty times a second it follows the cursor for the pet page, switches
// the pet window's click-through so clicks pass everywhere but over the pet, and keeps the pet
// window shown exactly while the main window is shown and not minimised. After a second in which
// nothing changed around the shown pet (cursor still, click-through unchanged, no drag) it looks
// ten times a second instead, until the first change. While the pet is hidden after the main
// window it sleeps until the main window changes (PetState::main_window_changed).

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
// The period once the shown pet's surroundings were still for kPetStillTicks ticks: each tick
// wakes the UI thread, and a pet left alone is most of a pet's life. It bounds how late the first
// reaction after a still spell comes, so it stays under a tenth of a second.
inline constexpr std::chrono::milliseconds kPetStillTickPeriod{100};
inline constexpr std::uint32_t kPetStillTicks = 30;
// A slow tick synchronises when the main window changed since the last synchronisation, and
// every this many ticks in case a change went untold.
inline constexpr std::uint32_t kPetSyncEverySlow = 10;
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
  // ticks (a slow tick: after a change of the main window, or every kPetSyncEverySlow) it
  // synchronises the pet's visibility between the two and asks once more whether the pet is
  // still shown. A synchronisation that hid the
  // pet, or found it hidden, after the main window blocks until the main window changes, and the
  // tick after it synchronises again.
  void tick();

  std::uint32_t ticks() const { return ticks_; }
  std::uint32_t hidden_ticks() const { return hidden_ticks_; }
  // Whether the next tick waits the still period.
  bool slow() const { return still_ticks_ >= kPetStillTicks; }

 private:
  // `cursor`: the position asked together with the visibility, unless the tick `syncs`. True when
  // something changed or may be about to (a drag).
  bool visible_tick(bool syncs, WindowAnswer<std::pair<double, double>> cursor);

  PetWindowOps& windows_;
  PetState& state_;
  core::Clock& clock_;
  std::atomic<std::uint8_t>& applied_;
  std::uint32_t ticks_ = 0;
  std::uint32_t hidden_ticks_ = 0;
  // Shown ticks in a row that changed nothing; 0 after a change and while the pet is hidden.
  std::uint32_t still_ticks_ = 0;
  // PetState::main_window_changes() as read before the last synchronisation.
  std::uint64_t synced_changes_ = 0;
};

// Body of the thread tarvo-pet: ticks until the process ends; never returns. Everything it
// uses must live until then (the process ends with _exit, so nothing is torn down under it).
[[noreturn]] void pet_cursor_thread(PetWindowOps& windows, PetState& state, core::Clock& clock);

// Starts the thread tarvo-pet with pet_cursor_thread and lets it run on its own (it is never
// joined). False when the system cannot make the thread; the caller goes on without it. Called
// by the set-up step on the UI thread.
bool start_pet_thread(PetWindowOps& windows, PetState& state, core::Clock& clock);

}  // namespace tarvo::launcher
