#include "tarvo/launcher/pet/pet_thread.hpp"

#include <cmath>

#include "tarvo/core/json.hpp"

namespace tarvo::launcher {

std::atomic<std::uint8_t>& pet_visibility_state() {
  // Trivially destructible, so the pet thread may still use it while the process ends.
  static std::atomic<std::uint8_t> applied{0};
  return applied;
}

void sync_pet_visibility(PetWindowOps& windows, PetState& state, std::atomic<std::uint8_t>& applied) {
  if (!windows.has_window(kMainWindowLabel) || !windows.has_window(kPetWindowLabel)) return;
  bool want = false;
  if (const WindowAnswer<bool> main_visible = windows.is_visible(kMainWindowLabel); main_visible && *main_visible) {
    const WindowAnswer<bool> minimized = windows.is_minimized(kMainWindowLabel);
    want = minimized && !*minimized;
  }
  const std::uint8_t wanted_state = want ? 2 : 1;
  const WindowAnswer<bool> pet_visible = windows.is_visible(kPetWindowLabel);
  if (pet_visible) {
    if (*pet_visible == want && applied.load() == wanted_state) return;
  } else if (!want && applied.load() == 1) {
    return;
  }
  applied.exchange(wanted_state);
  // The layout before the show takes the main window's place as the base of the moves told
  // from now on; hidden, there is none.
  state.with([&](PetFields& fields) {
    fields.shown = want;
    if (!want) fields.last_main_position.reset();
  });

  if (want) {
    layout_pet_window(windows, state);
    (void)windows.show(kPetWindowLabel);
    windows.set_webview_visible(kPetWindowLabel, true);
  } else {
    // The page stops painting before its window goes.
    windows.set_webview_visible(kPetWindowLabel, false);
    (void)windows.hide(kPetWindowLabel);
  }
  (void)windows.emit_to(kPetWindowLabel, "pet:visible", want ? "true" : "false");
}

PetTicker::PetTicker(PetWindowOps& windows, PetState& state, core::Clock& clock, std::atomic<std::uint8_t>& applied)
    : windows_(windows), state_(state), clock_(clock), applied_(applied) {}

void PetTicker::tick() {
  const bool slow_tick = slow();
  clock_.sleep_for(slow_tick ? kPetStillTickPeriod : kPetTickPeriod);
  ++ticks_;
  if (!windows_.has_window(kPetWindowLabel)) {
    still_ticks_ = 0;
    clock_.sleep_for(kPetMissingWait);
    return;
  }
  // A tick that synchronises asks for the cursor only after it (the synchronisation may hide the
  // pet); every other tick asks both questions at once.
  // A slow tick synchronises only when the main window told a change, so a minimised main window
  // hides the pet no later than at the fast pace, and the still pet wakes the UI thread once a tick.
  const bool syncs = slow_tick ? (state_.main_window_changes() != synced_changes_ || ticks_ % kPetSyncEverySlow == 0)
                               : ticks_ % kPetSyncEveryVisible == 0;
  const PetWindowOps::VisibleAndCursor look =
      syncs ? PetWindowOps::VisibleAndCursor{windows_.is_visible(kPetWindowLabel), std::unexpected(std::string("not asked"))}
            : windows_.visible_and_cursor(kPetWindowLabel);
  const WindowAnswer<bool>& visible = look.visible;
  if (!visible || !*visible) {
    still_ticks_ = 0;
    ++hidden_ticks_;
    if (hidden_ticks_ % kPetSyncEveryHidden != 0) return;
    const std::uint64_t seen = state_.main_window_changes();
    synced_changes_ = seen;
    sync_pet_visibility(windows_, state_, applied_);
    if (applied_.load() == 1) {
      // Hidden after the main window: nothing to follow until that window is shown or restored,
      // and then the next tick shows the pet.
      state_.wait_for_main_window_change(seen);
      hidden_ticks_ = kPetSyncEveryHidden - 1;
    }
    return;
  }
  const bool changed = visible_tick(syncs, look.cursor);
  still_ticks_ = changed ? 0 : still_ticks_ + (still_ticks_ < kPetStillTicks ? 1 : 0);
  hidden_ticks_ = 0;
}

bool PetTicker::visible_tick(bool syncs, WindowAnswer<std::pair<double, double>> cursor) {
  // Only the synchronisation shows or hides the pet, so the answer of this tick's first question
  // stands unless it ran: asked again only then, each question being a wake of the UI thread.
  if (syncs) {
    synced_changes_ = state_.main_window_changes();
    sync_pet_visibility(windows_, state_, applied_);
    // Hidden by it, or unanswered: changes, so a pet shown again starts at the fast pace.
    if (!windows_.has_window(kPetWindowLabel)) return true;
    const PetWindowOps::VisibleAndCursor still = windows_.visible_and_cursor(kPetWindowLabel);
    if (!still.visible || !*still.visible) return true;
    cursor = still.cursor;
  }
  if (!cursor) return false;  // nothing to follow

  struct Changes {
    std::optional<bool> click_through;
    std::optional<std::pair<double, double>> cursor;
    bool dragging = false;
  };
  const Changes changes = state_.with([&](PetFields& f) {
    Changes out;
    out.dragging = f.dragging;
    if (!(f.scale > 0)) return out;  // no layout yet
    const double lx = (cursor->first - f.origin_x) / f.scale;
    const double ly = (cursor->second - f.origin_y) / f.scale;
    bool wanted = true;
    if (f.dragging) {
      wanted = false;
    } else if (f.hitbox) {
      // Written so that a NaN coordinate fails a test and counts as outside.
      const PetHitbox& b = *f.hitbox;
      const bool over = lx >= b.x - kPetHitboxMargin && lx <= b.x + b.w + kPetHitboxMargin &&
                        ly >= b.y - kPetHitboxMargin && ly <= b.y + b.h + kPetHitboxMargin;
      wanted = !over;
    }
    if (f.click_through != wanted) {
      f.click_through = wanted;
      out.click_through = wanted;
    }
    if (std::abs(lx - f.last_cursor_x) > kPetCursorThreshold || std::abs(ly - f.last_cursor_y) > kPetCursorThreshold) {
      f.last_cursor_x = lx;
      f.last_cursor_y = ly;
      out.cursor = std::pair{lx, ly};
    }
    return out;
  });

  if (changes.click_through) (void)windows_.set_ignore_cursor_events(kPetWindowLabel, *changes.click_through);
  if (changes.cursor) {
    core::json::Writer w(false);
    w.begin_array();
    w.element();
    w.floating(changes.cursor->first);
    w.element();
    w.floating(changes.cursor->second);
    w.end_array();
    (void)windows_.emit_to(kPetWindowLabel, "pet:cursor", w.take());
  }
  return changes.dragging || changes.click_through || changes.cursor;
}

void pet_cursor_thread(PetWindowOps& windows, PetState& state, core::Clock& clock) {
  PetTicker ticker(windows, state, clock);
  for (;;) ticker.tick();
}

}  // namespace tarvo::launcher
