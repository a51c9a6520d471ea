// tarvo-tray-host: a stand-in tray host for the end-to-end tests. It owns the system tray
// selection of screen 0 (_NET_SYSTEM_TRAY_S0), tells the clients so (MANAGER on the root
// window), prints "ready" once it holds it, and holds it until it is killed; its end gives the
// selection up. Icons that ask to dock are not shown: the tests only need a desktop that has a
// tray.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
  const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

int main() {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection) != 0) {
    std::fprintf(stderr, "tarvo-tray-host: cannot connect to the X server\n");
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  xcb_screen_t* screen = screens.data;

  const xcb_window_t owner = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, screen->root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const std::string_view prefix = "_NET_SYSTEM_TRAY_S";
  char name[32];
  std::snprintf(name, sizeof name, "%.*s%d", static_cast<int>(prefix.size()), prefix.data(), screen_number);
  const xcb_atom_t selection = intern(connection, name);
  xcb_set_selection_owner(connection, owner, selection, XCB_CURRENT_TIME);
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  const bool held = reply != nullptr && reply->owner == owner;
  std::free(reply);
  if (!held) {
    std::fprintf(stderr, "tarvo-tray-host: another tray host runs\n");
    return 1;
  }

  xcb_client_message_event_t manager{};
  manager.response_type = XCB_CLIENT_MESSAGE;
  manager.format = 32;
  manager.window = screen->root;
  manager.type = intern(connection, "MANAGER");
  manager.data.data32[0] = XCB_CURRENT_TIME;
  manager.data.data32[1] = selection;
  manager.data.data32[2] = owner;
  xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
  xcb_flush(connection);
  std::printf("ready\n");
  std::fflush(stdout);

  // Requests to dock arrive as client messages; they are left unanswered.
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) std::free(event);
  xcb_disconnect(connection);
  return 0;
}
