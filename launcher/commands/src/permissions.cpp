/*
 * Decides which window may make which call. The main window may make any call that is a row of the
 * command table or one of kBuiltinCalls, the pet window only those in kPetCalls, and any other
 * label none. A refusal names an unknown call as not found before it says the window is not
 * allowed.
 */
#include "tarvo/launcher/commands/permissions.hpp"

#include <algorithm>

#include "tarvo/launcher/app/app_handle.hpp"
#include "tarvo/launcher/commands/table.hpp"
#include "tarvo/launcher/commands/dispatcher.hpp"

namespace tarvo::launcher::commands {

namespace {

// What the pet page calls: its start-up record, its layout, its hit box and its drag flag.
constexpr std::string_view kPetCalls[] = {"bootstrap", "pet_layout", "pet_hitbox", "pet_dragging", "listen", "unlisten"};

constexpr std::string_view kMainOnly[] = {kMainWindowLabel};
constexpr std::string_view kBothWindows[] = {kMainWindowLabel, kPetWindowLabel};

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// A name is known when it is a table row or a built-in call; the two lists are searched in that
// order.
bool is_known_call(std::string_view name) { return find_command(name) != nullptr || contains(kBuiltinCalls, name); }

bool window_may_call(std::string_view label, std::string_view name) {
  if (label == kMainWindowLabel) return is_known_call(name);
  if (label == kPetWindowLabel) return contains(kPetCalls, name);
  return false;
}

// Any name outside kPetCalls, including one that is unknown, is listed for the main window only.
std::span<const std::string_view> windows_for(std::string_view name) {
  if (contains(kPetCalls, name)) return kBothWindows;
  return kMainOnly;
}

// Answers nothing when the call is allowed. For example, the pet window calling "play" gets
// "command play not allowed for window …", and a name in no list gets the not-found sentence.
std::optional<std::string> permission_refusal(std::string_view label, std::string_view name) {
  if (window_may_call(label, name)) return std::nullopt;
  if (!is_known_call(name)) return command_not_found(name);
  return command_not_allowed(name, label);
}

}  // namespace tarvo::launcher::commands
