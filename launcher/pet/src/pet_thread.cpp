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
  clock_.sleep_for(kPetTickPeriod);
  ++ticks_;
  if (!windows_.has_window(kPetWindowLabel)) {
    clock_.sleep_for(kPetMissingWait);
    return;
  }
  // A tick that synchronises asks for the cursor only after it (the synchronisation may hide the
  // pet); every other tick asks both questions at once.
  const bool syncs = ticks_ % kPetSyncEveryVisible == 0;
  const PetWindowOps::VisibleAndCursor look =
      syncs ? PetWindowOps::VisibleAndCursor{windows_.is_visible(kPetWindowLabel), std::unexpected(std::string("not asked"))}
            : windows_.visible_and_cursor(kPetWindowLabel);
  const WindowAnswer<bool>& visible = look.visible;
  if (!visible || !*visible) {
    ++hidden_ticks_;
    if (hidden_ticks_ % kPetSyncEveryHidden != 0) return;
    const std::uint64_t seen = state_.main_window_changes();
    sync_pet_visibility(windows_, state_, applied_);
    if (applied_.load() == 1) {
      // Hidden after the main window: nothing to follow until that window is shown or restored,
      // and then the next tick shows the pet.
      state_.wait_for_main_window_change(seen);
      hidden_ticks_ = kPetSyncEveryHidden - 1;
    }
    return;
  }
  visible_tick(syncs, look.cursor);
  hidden_ticks_ = 0;
}

void PetTicker::visible_tick(bool syncs, WindowAnswer<std::pair<double, double>> cursor) {
  // Only the synchronisation shows or hides the pet, so the answer of this tick's first question
  // stands unless it ran: asked again only then, each question being a wake of the UI thread.
  if (syncs) {
    sync_pet_visibility(windows_, state_, applied_);
    if (!windows_.has_window(kPetWindowLabel)) return;
    const PetWindowOps::VisibleAndCursor still = windows_.visible_and_cursor(kPetWindowLabel);
    if (!still.visible || !*still.visible) return;
    cursor = still.cursor;
  }
  if (!cursor) return;

  struct Changes {
    std::optional<bool> click_through;
    std::optional<std::pair<double, double>> cursor;
  };
  const Changes changes = state_.with([&](PetFields& f) {
    Changes out;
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
}

void pet_cursor_thread(PetWindowOps& windows, PetState& state, core::Clock& clock) {
  PetTicker ticker(windows, state, clock);
  for (;;) ticker.tick();
}

}  // namespace tarvo::launcher
