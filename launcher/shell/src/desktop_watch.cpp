#include "desktop_watch.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tarvo/platform/x11_atoms.hpp"

namespace tarvo::launcher::shell {

namespace {

// Neither a tray host nor a compositing manager announces itself to every client, so the watch
// asks again at this pace: one cheap question to the X server and to Qt's tray tracker.
constexpr int kAskEveryMs = 1000;

}  // namespace

DesktopWatch::DesktopWatch(std::function<void()> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), timer_(new QTimer(this)) {
  connect(timer_, &QTimer::timeout, this, [this] {
    const bool tray = tray_;
    const bool compositor = compositor_;
    ask();
    if (tray != tray_ || compositor != compositor_) changed_();
  });
}

DesktopWatch::~DesktopWatch() {
  if (x_ != nullptr) xcb_disconnect(x_);
}

void DesktopWatch::start() {
  // Only X11 draws a translucent window without its alpha when nobody composites; Wayland
  // compositors always composite, and offscreen windows are never seen.
  if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
    int screen = 0;
    x_ = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(x_) != 0) {
      xcb_disconnect(x_);
      x_ = nullptr;
    } else {
      // The compositing manager of screen N owns the selection _NET_WM_CM_SN.
      const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
      const std::string_view names[] = {name};
      cm_atom_ = platform::intern_x11_atoms(x_, names).front();
    }
  }
  ask();
  changed_();
  timer_->start(kAskEveryMs);
}

void DesktopWatch::ask() {
  tray_ = QSystemTrayIcon::isSystemTrayAvailable();
  compositor_ = compositor_running();
}

bool DesktopWatch::compositor_running() {
  if (x_ == nullptr) return QGuiApplication::platformName() != QStringLiteral("xcb");
  if (cm_atom_ == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(x_, xcb_get_selection_owner(x_, cm_atom_), nullptr);
  const bool owned = reply != nullptr && reply->owner != XCB_WINDOW_NONE;
  std::free(reply);
  return owned;
}

}  // namespace tarvo::launcher::shell
