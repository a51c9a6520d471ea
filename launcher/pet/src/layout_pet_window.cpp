/*
 * Places the pet window as a strip along the main window's top edge and tells the pet page about
 * it. layout_pet_window reads the main window's geometry and runs plan_pet_layout inside
 * PetState::with. plan_pet_layout compares that geometry with the layout stored in PetFields,
 * stores the new one and returns only what changed. The window calls and the pet:layout and
 * pet:moved events are made after that callback returns.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tarvo/core/json.hpp"
#include "tarvo/launcher/pet/pet.hpp"

namespace tarvo::launcher {

namespace {

// Window coordinates are 32-bit; differences wrap like the desktop's own arithmetic rather than
// overflowing.
std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
  // Unsigned subtraction is defined on overflow, and the cast back gives the wrap: 2,000,000,000 −
  // (−2,000,000,000) becomes −294,967,296.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Nearest integer, halves away from zero, saturated; NaN gives 0.
std::int32_t saturating_round(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::string moved_json(double dx, double dy) {
  core::json::Writer w(false);
  w.begin_array();
  w.element();
  w.floating(dx);
  w.element();
  w.floating(dy);
  w.end_array();
  return w.take();
}

}  // namespace

PetLayoutPlan plan_pet_layout(const MainWindowGeometry& main, PetFields& fields) {
  const std::int32_t x = main.position.x;
  const std::int32_t y = main.position.y;
  const double s = main.scale;
  // Strip height in physical pixels; a NaN scale rounds to 0, giving a strip of zero height.
  const std::int32_t strip = saturating_round(kPetStripHeight * s);
  const std::int32_t work_top = main.work_area_top;
  // Room between the main window's top and the work area's top, in logical pixels; it decides
  // whether the strip fits above the window.
  const double gap = static_cast<double>(wrapping_sub(y, work_top)) / s;

  std::int32_t top = 0;
  double ground = 0;
  bool inside = false;
  // With room above, the strip ends at the main window's top, cut at the work-area top, and ground
  // is how far down the strip that top lies: y 500, strip 190 and work top 0 give top 310 and
  // ground 190, while y 100 gives top 0 and ground 100.
  if (gap >= kPetAboveThreshold) {
    top = std::max(work_top, wrapping_sub(y, strip));
    ground = static_cast<double>(wrapping_sub(y, top)) / s;
  } else {  // also a NaN gap
    top = work_top;
    // The ground is the inside offset plus the gap, so it shrinks with the gap and can go
    // negative.
    ground = kPetInsideOffset + gap;
    inside = true;
  }
  const PetLayout layout{static_cast<double>(main.size.width) / s, kPetStripHeight, ground, inside};

  std::optional<std::pair<double, double>> delta;
  // A move is measured only from a stored earlier position, so the first layout, or the first one
  // after the base was reset, tells none.
  if (fields.last_main_position) {
    delta = std::pair{static_cast<double>(wrapping_sub(x, fields.last_main_position->x)) / s,
                      static_cast<double>(wrapping_sub(y, fields.last_main_position->y)) / s};
  }
  fields.last_main_position = main.position;

  // Plain != so that a NaN on either side counts as a change.
  const std::optional<PetLayout>& old = fields.layout;
  const bool layout_changed = !old || old->width != layout.width || old->height != layout.height ||
                              old->inside != layout.inside || old->ground != layout.ground;
  // A new origin or scale alone still places the window again, without a pet:layout event.
  const bool placement_changed = fields.origin_x != x || fields.origin_y != top || fields.scale != s;

  fields.origin_x = x;
  fields.origin_y = top;
  fields.scale = s;
  fields.layout = layout;

  PetLayoutPlan plan;
  if (layout_changed || placement_changed) {
    plan.position = PhysicalPoint{x, top};
    plan.size = PhysicalSize{main.size.width, static_cast<std::uint32_t>(std::max(strip, 0))};
  }
  if (layout_changed) plan.layout_event = layout;
  // Only a nonzero move whose logical size summed over both axes stays under kPetLargestMove is
  // told; a NaN delta fails the < test and is dropped.
  if (delta && (delta->first != 0.0 || delta->second != 0.0) &&
      std::abs(delta->first) + std::abs(delta->second) < kPetLargestMove) {
    plan.moved = delta;
  }
  return plan;
}

void layout_pet_window(PetWindowOps& windows, PetState& state) {
  if (!windows.has_window(kMainWindowLabel) || !windows.has_window(kPetWindowLabel)) return;
  const WindowAnswer<bool> minimized = windows.is_minimized(kMainWindowLabel);
  // A failed minimised answer does not stop the layout; only a known true does.
  if (minimized && *minimized) return;
  const WindowAnswer<PhysicalPoint> position = windows.client_position(kMainWindowLabel);
  if (!position) return;
  const WindowAnswer<PhysicalSize> size = windows.client_size(kMainWindowLabel);
  if (!size || size->width == 0 || size->height == 0) return;
  // An unanswered scale falls back to 1.0, and an unanswered work-area top to kPetNoScreenTop.
  const MainWindowGeometry main{*position, *size, windows.scale_factor(kMainWindowLabel).value_or(1.0),
                                windows.work_area_top(kMainWindowLabel).value_or(kPetNoScreenTop)};

  const PetLayoutPlan plan = state.with([&](PetFields& fields) {
    PetLayoutPlan planned = plan_pet_layout(main, fields);
    // While the pet is hidden the main window's place is nobody's move: a restore from
    // minimised or from the tray, wherever the desktop puts the window, is not the player's
    // doing, and the page would count it as the player's activity.
    if (!fields.shown) {
      fields.last_main_position.reset();
      planned.moved.reset();
    }
    return planned;
  });

  // The size is set only together with the position, that is, when the layout or the placement
  // changed.
  if (plan.position) {
    (void)windows.set_position(kPetWindowLabel, *plan.position);
    (void)windows.set_size(kPetWindowLabel, plan.size);
  }
  if (plan.layout_event) (void)windows.emit_to(kPetWindowLabel, "pet:layout", pet_layout_json(*plan.layout_event));
  if (plan.moved) (void)windows.emit_to(kPetWindowLabel, "pet:moved", moved_json(plan.moved->first, plan.moved->second));
}

}  // namespace tarvo::launcher
