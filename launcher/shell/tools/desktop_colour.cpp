// tarvo-desktop-colour RRGGBB: paints the desktop (the root window) one colour, the way a
// desktop sets its wallpaper: a pixmap of that colour as the root's background and as the
// _XROOTPMAP_ID and _XSETROOT_ID properties that compositing managers paint the desktop from.
// The pixmap outlives this program (its resources are kept when it ends). The end-to-end tests
// use it to know what lies below a translucent window.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

int main(int argc, char** argv) {
  char* end = nullptr;
  const unsigned long rgb = argc == 2 ? std::strtoul(argv[1], &end, 16) : 0;
  if (argc != 2 || std::strlen(argv[1]) != 6 || *end != '\0') {
    std::fprintf(stderr, "usage: tarvo-desktop-colour RRGGBB\n");
    return 2;
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    std::fprintf(stderr, "tarvo-desktop-colour: cannot connect to the X server\n");
    return 1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (screen->root_depth != 24) {
    std::fprintf(stderr, "tarvo-desktop-colour: needs a 24-bit TrueColor screen (depth %u)\n", screen->root_depth);
    return 1;
  }
  const xcb_window_t root = screen->root;
  const xcb_pixmap_t pixmap = xcb_generate_id(connection);
  xcb_create_pixmap(connection, screen->root_depth, pixmap, root, 1, 1);
  const xcb_gcontext_t gc = xcb_generate_id(connection);
  const uint32_t foreground = static_cast<uint32_t>(rgb);
  xcb_create_gc(connection, gc, pixmap, XCB_GC_FOREGROUND, &foreground);
  const xcb_rectangle_t one{0, 0, 1, 1};
  xcb_poly_fill_rectangle(connection, pixmap, gc, 1, &one);
  xcb_free_gc(connection, gc);
  xcb_change_window_attributes(connection, root, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(connection, 0, root, 0, 0, 0, 0);
  for (const char* name : {"_XROOTPMAP_ID", "_XSETROOT_ID"}) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, intern(connection, name), XCB_ATOM_PIXMAP, 32, 1,
                        &pixmap);
  }
  xcb_set_close_down_mode(connection, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
  // A round trip before hanging up: the server has then handled every request.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  xcb_disconnect(connection);
  return 0;
}
