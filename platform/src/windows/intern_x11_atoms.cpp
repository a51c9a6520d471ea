/*
 * Interns X11 atoms by name over an xcb connection, sending every request before reading any reply
 * so the round trips overlap.
 */
#include <xcb/xcb.h>

#include <cstdlib>

#include "tarvo/platform/x11_atoms.hpp"

namespace tarvo::platform {

std::vector<std::uint32_t> intern_x11_atoms(xcb_connection_t* connection, std::span<const std::string_view> names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(names.size());
  for (const std::string_view name : names) {
    cookies.push_back(xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()));
  }
  std::vector<std::uint32_t> atoms(names.size(), XCB_ATOM_NONE);
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookies[i], nullptr);
    // A failed request leaves XCB_ATOM_NONE at that place; xcb allocates replies with malloc, and
    // free accepts null.
    if (reply != nullptr) atoms[i] = reply->atom;
    std::free(reply);
  }
  return atoms;
}

}  // namespace tarvo::platform
