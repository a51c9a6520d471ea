/*
 * Opens an X connection, creates a window that carries this process's id, a title and a
 * WM_PROTOCOLS list naming close and ping, optionally marks it transient for the root, and maps it
 * only when asked. The game waits for fd() to become readable and then calls serve_events, which
 * drains the queued events, answers each ping and sets the shared closed flag. closed() reports
 * that flag. All connection data lives in a private State behind a unique_ptr, and the destructor
 * hangs up the connection.
 */
#include "x11_window.hpp"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tarvo::fakegame {

// Atoms are interned once in show, so serve_events can recognise client messages by comparing
// numbers.
struct X11Window::State {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_window_t window = 0;
  // This atom serves as the property name in show and as the message type in serve_events.
  xcb_atom_t protocols = 0;
  xcb_atom_t ping = 0;
  xcb_atom_t delete_window = 0;
  // Only serve_events sets this, and nothing resets it.
  bool closed = false;
};

namespace {

// Passing 0 as only_if_exists lets the server create the atom; with no reply the result is
// XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

X11Window::X11Window(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11Window::~X11Window() {
  if (state_->connection != nullptr) xcb_disconnect(state_->connection);
}

std::unique_ptr<X11Window> X11Window::show(unsigned width, unsigned height, bool visible, bool owned, std::string& error) {
  auto state = std::make_unique<State>();
  int screen_number = 0;
  // A null name means $DISPLAY, and screen_number receives the screen it names.
  state->connection = xcb_connect(nullptr, &screen_number);
  // xcb_connect hands back a connection in an error state rather than null, and that connection
  // still has to be disconnected.
  if (xcb_connection_has_error(state->connection) != 0) {
    xcb_disconnect(state->connection);
    error = "cannot open the display";
    return nullptr;
  }
  xcb_connection_t* c = state->connection;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps to the screen the display name chose, for example the second root for ":0.1", and stops
  // when no roots remain.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.data;
  state->root = screen->root;
  state->window = xcb_generate_id(c);
  // The values follow the mask's bit order, BACK_PIXEL before EVENT_MASK. STRUCTURE_NOTIFY
  // delivers the DestroyNotify that serve_events watches for.
  const std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  // The window sits at 0,0 on the root, and X carries its size as 16-bit values.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, state->window, state->root, 0, 0, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

  state->protocols = intern(c, "WM_PROTOCOLS");
  state->ping = intern(c, "_NET_WM_PING");
  state->delete_window = intern(c, "WM_DELETE_WINDOW");
  const xcb_atom_t wm_pid = intern(c, "_NET_WM_PID");
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, state->window, wm_pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
  // Listing these two protocols asks a window manager to send close and ping messages to the
  // window.
  const xcb_atom_t protocols[] = {state->delete_window, state->ping};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, state->window, state->protocols, XCB_ATOM_ATOM, 32, 2, protocols);
  const std::string_view title = "tarvo-fakegame";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, state->window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  // Being transient for the root is what makes the window count as owned.
  if (owned) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, state->window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                        &state->root);
  }
  // An unmapped window still exists with all its properties, so it can be found by pid but is
  // reported not visible.
  if (visible) xcb_map_window(c, state->window);
  xcb_flush(c);
  // Make sure the server has done all of it before the game counts its window as shown.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return std::unique_ptr<X11Window>(new X11Window(std::move(state)));
}

// The caller waits on this descriptor and then calls serve_events.
int X11Window::fd() const { return xcb_get_file_descriptor(state_->connection); }

void X11Window::serve_events() {
  xcb_connection_t* c = state_->connection;
  bool answered = false;
  // xcb_poll_for_event never blocks, so the loop drains only what has already arrived.
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    // The top bit marks events delivered through SendEvent, such as a close sent by another
    // client, and masking it lets those match too.
    const auto type = event->response_type & 0x7f;
    if (type == XCB_DESTROY_NOTIFY &&
        reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == state_->window) {
      state_->closed = true;
    } else if (type == XCB_CLIENT_MESSAGE) {
      auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      if (message->type == state_->protocols && message->format == 32 &&
          message->data.data32[0] == state_->delete_window) {
        state_->closed = true;
      } else if (message->type == state_->protocols && message->format == 32 &&
                 message->data.data32[0] == state_->ping) {
        // The answer is the same message sent back to the root window.
        xcb_client_message_event_t reply = *message;
        reply.response_type = XCB_CLIENT_MESSAGE;
        reply.window = state_->root;
        // With the substructure masks, the reply reaches whoever listens on the root, which is
        // where a pinging client or window manager waits.
        xcb_send_event(c, 0, state_->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&reply));
        answered = true;
      }
    }
    std::free(event);
  }
  // Sent replies sit in the output buffer until this flush.
  if (answered) xcb_flush(c);
  // A lost display counts as closed, so a game waiting for its close does not wait forever.
  if (xcb_connection_has_error(c) != 0) state_->closed = true;
}

bool X11Window::closed() const { return state_->closed; }

}  // namespace tarvo::fakegame
