/*
 * Implements WindowSystem over an XCB connection. It lists a process's top-level windows with
 * their visibility, owner and screen rectangle, finds the foreground window, asks the window
 * manager to activate a window, and tests whether a window responds with _NET_WM_PING.
 * open_x11_window_system connects and finds the root of the chosen screen; the object then owns
 * the connection and disconnects it when destroyed. Every public method takes one mutex, and the
 * private helpers assume it is held while they make round trips on the shared connection. Ping
 * state for each window lives in a map that send_ping fills and read_answers updates from the
 * event queue, so answers are noticed only when a later call drains that queue.
 */
#include "tarvo/platform/x11_window_system.hpp"

#include "tarvo/platform/x11_atoms.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

namespace tarvo::platform {

namespace {

using Clock = std::chrono::steady_clock;
// How long a ping may go unanswered before is_hung reports the window: for a ping sent at t, a
// test at t+3 s gives false and one at t+6 s gives true.
constexpr std::chrono::seconds kHungAfter{5};

// A reply of libxcb, freed with free().
template <class T>
struct Reply {
  // Null when the request failed; free(nullptr) does nothing, so destroying an empty Reply is
  // harmless.
  T* p = nullptr;
  explicit Reply(T* reply) : p(reply) {}
  ~Reply() { std::free(p); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Interned once at construction; a member that is XCB_ATOM_NONE makes has_property and
// property_values report nothing for it.
struct Atoms {
  xcb_atom_t client_list = XCB_ATOM_NONE;
  xcb_atom_t wm_pid = XCB_ATOM_NONE;
  xcb_atom_t active_window = XCB_ATOM_NONE;
  xcb_atom_t wm_state = XCB_ATOM_NONE;
  xcb_atom_t state_hidden = XCB_ATOM_NONE;
  xcb_atom_t protocols = XCB_ATOM_NONE;
  xcb_atom_t ping = XCB_ATOM_NONE;
  xcb_atom_t icccm_state = XCB_ATOM_NONE;
};

class X11WindowSystem final : public WindowSystem {
 public:
  X11WindowSystem(xcb_connection_t* connection, xcb_window_t root) : c_(connection), root_(root) {
    // In the order of the members of Atoms.
    static constexpr std::string_view kNames[] = {"_NET_CLIENT_LIST",     "_NET_WM_PID",  "_NET_ACTIVE_WINDOW",
                                                  "_NET_WM_STATE",        "_NET_WM_STATE_HIDDEN",
                                                  "WM_PROTOCOLS",         "_NET_WM_PING",
                                                  "WM_STATE"};
    const std::vector<std::uint32_t> a = intern_x11_atoms(c_, kNames);
    // Relies on the returned vector holding one atom per name, in the order of kNames.
    atoms_ = Atoms{a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]};
    // Ping answers are sent to the root window; this makes them reach us with or without a
    // window manager.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    // Flushed so the event mask is in force before the first ping goes out.
    xcb_flush(c_);
  }
  ~X11WindowSystem() override { xcb_disconnect(c_); }

  // Windows without a _NET_WM_PID property never match, so their process cannot be found this way.
  std::vector<WindowInfo> windows_of(ProcessId pid) override {
    std::lock_guard lock(mutex_);
    std::vector<WindowInfo> found;
    for (const xcb_window_t window : top_level_windows()) {
      if (pid_of(window) != pid) continue;
      found.push_back(info_of(window));
    }
    return found;
  }

  // Prefers the manager's _NET_ACTIVE_WINDOW, and falls back to the X input focus when that
  // property is missing or None.
  std::optional<WindowId> foreground_window() override {
    std::lock_guard lock(mutex_);
    if (auto active = window_property(root_, atoms_.active_window); active && *active != XCB_WINDOW_NONE) return *active;
    Reply focus(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    // PointerRoot or the root itself as focus names no client window.
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == root_) {
      return std::nullopt;
    }
    return focus->focus;
  }

  std::optional<ProcessId> window_process(WindowId window) override {
    std::lock_guard lock(mutex_);
    return pid_of(static_cast<xcb_window_t>(window));
  }

  // The request goes to the root, where a manager selecting substructure redirect intercepts it.
  bool bring_to_front(WindowId window) override {
    std::lock_guard lock(mutex_);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window);
    event.type = atoms_.active_window;
    event.data.data32[0] = 2;  // the request comes from a pager-like tool, which managers honour
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    // True only means the request left the connection; whether the manager activates the window is
    // not checked.
    return xcb_flush(c_) > 0;
  }

  // Non-blocking. The first call on a window sends a ping and returns false. Later calls return
  // true once that ping has waited kHungAfter without an answer. After an answer, the next call
  // starts a fresh ping.
  bool is_hung(WindowId id) override {
    std::lock_guard lock(mutex_);
    const auto window = static_cast<xcb_window_t>(id);
    // Windows that are gone, or that do not list _NET_WM_PING in WM_PROTOCOLS, are never reported
    // hung.
    if (!window_exists(window) || !offers_ping(window)) return false;
    // Drains the queue first so an answer that has already arrived marks the ping before it is
    // judged.
    read_answers();
    auto& ping = pings_[window];
    if (ping.serial != 0 && !ping.answered) return Clock::now() - ping.sent >= kHungAfter;
    // No ping under way: start one, to be judged on a later test.
    send_ping(window, ping);
    return false;
  }

  // Blocking: sends a fresh ping and waits up to `timeout` for its answer. The new serial also
  // replaces any ping is_hung had under way, so an answer to the older ping no longer matches.
  bool ping(WindowId id, std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mutex_);
    const auto window = static_cast<xcb_window_t>(id);
    if (!window_exists(window)) return false;
    // A window that cannot be pinged is never hung, so it counts as answering.
    if (!offers_ping(window)) return true;
    auto& ping = pings_[window];
    send_ping(window, ping);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      read_answers();
      if (ping.answered) return true;
      // Rounded up so a remainder under a millisecond polls once more instead of ending early. For
      // example, a 250 ms timeout waits in slices of 100, 100 and about 50 ms.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      // A broken connection can deliver no answer, so the wait ends with false.
      if (xcb_connection_has_error(c_) != 0) return false;
    }
  }

  bool exists(WindowId window) override {
    std::lock_guard lock(mutex_);
    return window_exists(static_cast<xcb_window_t>(window));
  }

 private:
  // Ping state for one window; the serial ties an answer to the latest ping, so a late answer to
  // an earlier ping is ignored.
  struct Ping {
    std::uint32_t serial = 0;  // 0: none sent yet
    Clock::time_point sent;
    bool answered = false;
  };

  // A manager without the EWMH list may still put each window into a frame of its own, so the
  // root's children are then its frames, which carry none of the game's properties.
  std::vector<xcb_window_t> top_level_windows() {
    auto property = property_values(root_, atoms_.client_list, XCB_ATOM_WINDOW);
    if (property) return *property;
    std::vector<xcb_window_t> found;
    for (const xcb_window_t child : children_of(root_)) found.push_back(client_window(child));
    return found;
  }

  std::vector<xcb_window_t> children_of(xcb_window_t window) {
    Reply tree(xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.p);
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.p));
  }

  // The application's window in `top`: the one a manager marked with WM_STATE, nearest to `top`
  // first; `top` itself when none is marked (no manager runs, or `top` is one of its own).
  xcb_window_t client_window(xcb_window_t top) {
    // Breadth-first, so a marked window nearer to `top` wins. For frame → decoration → client, the
    // client is found on the third level.
    std::vector<xcb_window_t> level{top};
    while (!level.empty()) {
      std::vector<xcb_window_t> next;
      for (const xcb_window_t window : level) {
        if (has_property(window, atoms_.icccm_state)) return window;
        for (const xcb_window_t child : children_of(window)) next.push_back(child);
      }
      level = std::move(next);
    }
    return top;
  }

  bool has_property(xcb_window_t window, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return false;
    // Asks for zero bytes of the value; the reply's type alone tells whether the property exists,
    // since it is None when the property is absent.
    Reply reply(xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, XCB_ATOM_ANY, 0, 0), nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
  }

  // The 32-bit values of a property; none when the window or the property is not there.
  std::optional<std::vector<std::uint32_t>> property_values(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    // The length is counted in 32-bit units, so at most 4096 values are read.
    Reply reply(xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, type, 0, 4096), nullptr));
    // A property of another type or format is treated as absent.
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.p));
    // The value length is in bytes, so dividing by 4 gives the count of 32-bit values.
    const int count = xcb_get_property_value_length(reply.p) / 4;
    return std::vector<std::uint32_t>(values, values + count);
  }

  std::optional<xcb_window_t> window_property(xcb_window_t window, xcb_atom_t property) {
    auto values = property_values(window, property, XCB_ATOM_WINDOW);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
  }

  std::optional<ProcessId> pid_of(xcb_window_t window) {
    auto values = property_values(window, atoms_.wm_pid, XCB_ATOM_CARDINAL);
    if (!values || values->empty()) return std::nullopt;
    return values->front();
  }

  bool window_exists(xcb_window_t window) {
    // A request on a destroyed or unknown window fails and gives a null reply.
    Reply attributes(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
    return static_cast<bool>(attributes);
  }

  bool offers_ping(xcb_window_t window) {
    auto protocols = property_values(window, atoms_.protocols, XCB_ATOM_ATOM);
    if (!protocols || atoms_.ping == XCB_ATOM_NONE) return false;
    return std::find(protocols->begin(), protocols->end(), atoms_.ping) != protocols->end();
  }

  WindowInfo info_of(xcb_window_t window) {
    WindowInfo info;
    info.id = window;
    Reply attributes(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
    // Visible means viewable (the window and all its ancestors mapped) and not marked
    // _NET_WM_STATE_HIDDEN.
    info.visible = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    if (info.visible) {
      auto states = property_values(window, atoms_.wm_state, XCB_ATOM_ATOM);
      if (states && std::find(states->begin(), states->end(), atoms_.state_hidden) != states->end()) info.visible = false;
    }
    auto owner = window_property(window, XCB_ATOM_WM_TRANSIENT_FOR);
    // A WM_TRANSIENT_FOR that names a window marks this one as owned by it.
    info.owned = owner.has_value() && *owner != XCB_WINDOW_NONE;
    Reply geometry(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
    if (geometry) {
      // The geometry is relative to the parent (a manager's frame); the screen position is the
      // window's origin seen from the root.
      std::int32_t left = geometry->x, top = geometry->y;
      Reply where(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr));
      if (where) {
        left = where->dst_x;
        top = where->dst_y;
      }
      // Right and bottom are one past the last pixel: an 800×600 window whose origin translates to
      // (104, 72) gets {104, 72, 904, 672}. Without a translation reply, the position relative to
      // the parent is kept.
      info.rect = WindowRect{left, top, left + geometry->width, top + geometry->height};
    }
    return info;
  }

  // Goes straight to the client window with an empty event mask, which delivers it to the window's
  // owning client; the client answers by sending it on to the root.
  void send_ping(xcb_window_t window, Ping& ping) {
    ping.serial = next_serial_++;
    // Skips 0 on wrap-around, because serial 0 marks a Ping that was never sent.
    if (next_serial_ == 0) next_serial_ = 1;
    ping.sent = Clock::now();
    ping.answered = false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atoms_.protocols;
    event.data.data32[0] = atoms_.ping;
    event.data.data32[1] = ping.serial;  // echoed back in the answer
    // Comes back in the answer, where read_answers uses it as the key into pings_.
    event.data.data32[2] = window;
    xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c_);
  }

  // Takes every waiting event and marks the pings it answers.
  void read_answers() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      // The high bit marks events sent with SendEvent, as ping answers are, so it is masked off
      // before comparing.
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->type == atoms_.protocols && message->format == 32 && message->data.data32[0] == atoms_.ping) {
          // An answer counts only for a window with an entry and the serial of that window's
          // latest ping.
          const auto found = pings_.find(message->data.data32[2]);
          if (found != pings_.end() && found->second.serial == message->data.data32[1]) found->second.answered = true;
        }
      } else if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY) {
        // Drops ping state of a destroyed child of the root; these notifications arrive through
        // the substructure mask selected on the root.
        pings_.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
      }
      // Every other event, including errors of requests made without an error pointer, is freed
      // unread.
      std::free(event);
    }
  }

  std::mutex mutex_;
  xcb_connection_t* const c_;
  const xcb_window_t root_;
  Atoms atoms_;
  // Entries are created on a window's first ping and removed on its DestroyNotify.
  std::map<xcb_window_t, Ping> pings_;
  // Starts at 1 and is moved back to 1 after a wrap, so serial 0 is never handed out.
  std::uint32_t next_serial_ = 1;
};

}  // namespace

// With no display given, XCB uses the DISPLAY variable. Returns null when the connection fails or
// when the screen the display string names (1 for ":0.1") is not in the setup's list.
std::unique_ptr<WindowSystem> open_x11_window_system(const std::optional<std::string>& display) {
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(display ? display->c_str() : nullptr, &screen_number);
  if (xcb_connection_has_error(connection) != 0) {
    // xcb_connect returns a connection object even on failure, and that object must still be
    // disconnected.
    xcb_disconnect(connection);
    return nullptr;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Steps the roots iterator forward to the screen number xcb_connect reported.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0 || screens.data == nullptr) {
    xcb_disconnect(connection);
    return nullptr;
  }
  // The new object takes the connection and disconnects it in its destructor.
  return std::make_unique<X11WindowSystem>(connection, screens.data->root);
}

}  // namespace tarvo::platform
