#pragma once
// The pet window: a transparent strip as wide as the main window, standing on its top edge,
// where a small character walks. This is its shared state, its geometry as the pet page sees it,
// the layout that keeps the strip on the main window, and the bodies of the pet page's commands.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvo/launcher/app/app_handle.hpp"

namespace tarvo::launcher {

inline constexpr std::string_view kPetTarget = "tarvo_launcher::pet";

// Geometry, in logical pixels unless said otherwise.
inline constexpr double kPetStripHeight = 190.0;
// Closer than this to the work-area top, the strip cannot stand above the main window.
inline constexpr double kPetAboveThreshold = 64.0;
// How far the walking line lies inside the main window when the strip cannot stand above it.
inline constexpr double kPetInsideOffset = 36.0;
// Moves of the main window this large or larger (|dx| + |dy|) are jumps, not reported.
inline constexpr double kPetLargestMove = 400.0;
// Work-area top (physical) used when the main window's screen cannot be found.
inline constexpr std::int32_t kPetNoScreenTop = -1073741824;

// The pet's clickable rectangle, pet-window logical pixels.
struct PetHitbox {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const PetHitbox&) const = default;
};

// The pet window's geometry as the page sees it.
struct PetLayout {
  double width = 0;   // the main window's client width
  double height = 0;  // always the strip height
  double ground = 0;  // from the strip's top to the walking line
  bool inside = false;  // the strip overlaps the top of the main window
  bool operator==(const PetLayout&) const = default;
};

// {"width":…,"height":…,"ground":…,"inside":…}; a number that is not finite is written null.
std::string pet_layout_json(const PetLayout& layout);

struct PetFields {
  std::optional<PetHitbox> hitbox;
  std::optional<PetLayout> layout;
  // Where the strip's top-left corner was last placed, physical.
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  // The main window's scale at the last layout; 0 until the first layout.
  double scale = 0.0;
  // The cursor last sent to the page, pet-window logical pixels.
  double last_cursor_x = 0.0;
  double last_cursor_y = 0.0;
  // The main window's client position at the last layout while the pet was shown, physical.
  std::optional<PhysicalPoint> last_main_position;
  // Whether the pet thread last showed the pet window (false until it does, and after it hid
  // it). Only a move of the main window while the pet is shown is the player's: none is told
  // from a place the window had before it was minimised or hidden.
  bool shown = false;
  bool dragging = false;
  // The click-through last applied to the pet window; none until the window is made.
  std::optional<bool> click_through;
};

// Shared by the UI thread (window events, set-up, the pet commands) and the pet thread. Each
// holds the mutex only for a short read or update, never while waiting on the UI thread.
class PetState {
 public:
  PetState() = default;
  PetState(const PetState&) = delete;
  PetState& operator=(const PetState&) = delete;

  // Runs `f` with the fields under the mutex. `f` must not call the window operations.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(fields_);
  }

  // The main window was shown, hidden, minimised or restored: called on the UI thread from the
  // main window's events. The pet thread sleeps on it while the pet is hidden, instead of
  // asking after the main window thirty times a second.
  void main_window_changed();
  // How many such changes there were; read before a look at the main window, so that a change
  // made during the look is not slept through.
  std::uint64_t main_window_changes();
  // Blocks the calling thread (the pet thread) until the count is no longer `seen`.
  void wait_for_main_window_change(std::uint64_t seen);

 private:
  std::mutex mutex_;
  PetFields fields_;
  std::mutex change_mutex_;
  std::condition_variable changed_;
  std::uint64_t changes_ = 0;
};

// Body of the command pet_hitbox: stores the rectangle as given (no check, no clearing).
// UI thread.
void set_pet_hitbox(PetState& state, double x, double y, double w, double h);
// Body of the command pet_dragging. UI thread.
void set_pet_dragging(PetState& state, bool on);
// Body of the command pet_layout: the last layout as JSON, or "null" before the first one.
// UI thread.
std::string pet_layout(PetState& state);

// What the layout reads of the main window.
struct MainWindowGeometry {
  PhysicalPoint position;
  PhysicalSize size;  // both dimensions non-zero
  double scale = 1.0;
  std::int32_t work_area_top = kPetNoScreenTop;
};

// What one layout decided to do after updating the fields.
struct PetLayoutPlan {
  // Physical position and size of the strip; none when nothing changed.
  std::optional<PhysicalPoint> position;
  PhysicalSize size;
  // The layout to send with pet:layout; none unless the layout changed.
  std::optional<PetLayout> layout_event;
  // dx, dy to send with pet:moved (logical pixels); none unless the main window moved a little.
  std::optional<std::pair<double, double>> moved;
};

// The layout's arithmetic without windows: computes the strip for `main`, updates `fields` and
// says what to place and send. Called under the PetState mutex by layout_pet_window.
PetLayoutPlan plan_pet_layout(const MainWindowGeometry& main, PetFields& fields);

// Places the pet window on the main window's top edge for the main window's current state,
// updates `state` and sends pet:layout and pet:moved to the pet page when they apply (pet:moved
// only while the pet is shown, PetFields::shown). Every failure inside is silent. Called on the UI thread (main window moved, resized, rescaled; pet
// window created) and on the pet thread before it shows the pet window.
void layout_pet_window(PetWindowOps& windows, PetState& state);

}  // namespace tarvo::launcher
