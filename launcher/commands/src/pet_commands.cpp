// The pet window's commands: its layout, its hit box and its drag flag, all in its state.
#include "bodies.hpp"
#include "tarvo/launcher/pet/pet.hpp"

namespace tarvo::launcher::commands::bodies {

namespace {

// The pet's state is the program's; one without a pet window has none.
PetState& pet_state(Invocation& call) {
  if (call.pet == nullptr) throw std::runtime_error("the pet window's state is not set up");
  return *call.pet;
}

}  // namespace

// The four values are stored as they came: an empty or negative box is the page's to send.
Outcome pet_hitbox(Invocation& call) {
  set_pet_hitbox(pet_state(call), call.number(0), call.number(1), call.number(2), call.number(3));
  return std::string("null");
}

Outcome pet_dragging(Invocation& call) {
  set_pet_dragging(pet_state(call), call.flag(0));
  return std::string("null");
}

Outcome pet_layout(Invocation& call) { return launcher::pet_layout(pet_state(call)); }

}  // namespace tarvo::launcher::commands::bodies
