/*
 * Serialises the pet layout and holds the page's commands and a counter of main-window changes;
 * main_window_changed bumps that counter under change_mutex_ and wakes every waiter.
 */
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/pet/pet.hpp"

namespace tarvo::launcher {

std::string pet_layout_json(const PetLayout& layout) {
  core::json::Writer w(false);
  w.begin_object();
  w.key("width");
  w.floating(layout.width);
  w.key("height");
  w.floating(layout.height);
  w.key("ground");
  w.floating(layout.ground);
  w.key("inside");
  w.boolean(layout.inside);
  w.end_object();
  return w.take();
}

void PetState::main_window_changed() {
  {
    std::lock_guard lock(change_mutex_);
    ++changes_;
  }
  changed_.notify_all();
}

std::uint64_t PetState::main_window_changes() {
  std::lock_guard lock(change_mutex_);
  return changes_;
}

void PetState::wait_for_main_window_change(std::uint64_t seen) {
  std::unique_lock lock(change_mutex_);
  // The caller compares against a value it read earlier, so a change made in between returns at
  // once instead of being slept through.
  changed_.wait(lock, [&] { return changes_ != seen; });
}

void set_pet_hitbox(PetState& state, double x, double y, double w, double h) {
  state.with([&](PetFields& f) { f.hitbox = PetHitbox{x, y, w, h}; });
}

void set_pet_dragging(PetState& state, bool on) {
  state.with([&](PetFields& f) { f.dragging = on; });
}

std::string pet_layout(PetState& state) {
  const std::optional<PetLayout> layout = state.with([](PetFields& f) { return f.layout; });
  return layout ? pet_layout_json(*layout) : std::string("null");
}

}  // namespace tarvo::launcher
