#pragma once
// Which window may call what: the main window every command of the table and the framework's
// listen, unlisten and start_dragging; the pet window only what its page uses; any other
// window nothing. The shell's bridge and tarvo-headless ask the same function before they
// dispatch.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::launcher::commands {

// The calls the bridge answers itself, without the table.
inline constexpr std::string_view kBuiltinCalls[] = {"listen", "unlisten", "start_dragging"};

// Whether window `label` may call `name`. Pure; any thread.
bool window_may_call(std::string_view label, std::string_view name);

// Whether `name` is a table command or a built-in call.
bool is_known_call(std::string_view name);

// The labels of the windows that may call table command `name`, main first.
std::span<const std::string_view> windows_for(std::string_view name);

// The refusal for a call that window `label` may not make, or none when it may: "command {name}
// not found" for a name nobody can call, else "command {name} not allowed for window {label}".
std::optional<std::string> permission_refusal(std::string_view label, std::string_view name);

}  // namespace tarvo::launcher::commands
