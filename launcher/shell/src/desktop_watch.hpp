#pragma once
// What the player's desktop offers the launcher's windows, asked at start and again whenever it
// changes: a tray host that shows the launcher's icon, and (on X11) a compositing manager that
// gives the pet window's clear pixels their meaning. Without a compositor they are drawn black.

#include <QObject>

#include <functional>

class QTimer;
struct xcb_connection_t;

namespace tarvo::launcher::shell {

class DesktopWatch : public QObject {
  Q_OBJECT
 public:
  // `changed` is called after the first answers (from start()) and after every change of
  // either, on the UI thread.
  DesktopWatch(std::function<void()> changed, QObject* parent);
  ~DesktopWatch() override;

  // Asks both now, calls `changed`, then keeps asking. UI thread, after the application exists.
  void start();

  bool tray() const { return tray_; }
  bool compositor() const { return compositor_; }

 private:
  void ask();
  bool compositor_running();

  std::function<void()> changed_;
  QTimer* timer_;
  bool tray_ = false;
  bool compositor_ = true;
  // Our own connection to the X server, used for the compositing manager's selection only;
  // null on other platforms.
  xcb_connection_t* x_ = nullptr;
  unsigned int cm_atom_ = 0;
};

}  // namespace tarvo::launcher::shell
