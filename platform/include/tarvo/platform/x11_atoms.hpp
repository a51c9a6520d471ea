#pragma once
// X atoms by name, for every part of the system that talks to an X server itself (the window
// system, the shell's desktop watch).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// libxcb's connection, opaque here so that callers need not include xcb.
struct xcb_connection_t;

namespace tarvo::platform {

// The atoms named `names`, in their order, asked for together so that they cost one round trip.
// The server makes an atom it does not know yet; one it does not answer (a broken connection) is
// XCB_ATOM_NONE (0). Blocks until the answers are in; called on the thread that uses `connection`.
std::vector<std::uint32_t> intern_x11_atoms(xcb_connection_t* connection, std::span<const std::string_view> names);

}  // namespace tarvo::platform
