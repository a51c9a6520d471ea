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
