#pragma once
// Quitting when the system asks: SIGTERM (a logout, a service manager, `kill`) and SIGINT
// (Ctrl+C in the terminal that started the launcher) take the road of the tray's Quit, so a
// running job stops where Quit stops it, the windows close and the process ends with 0.
//
// The handler does only what a signal handler may: it writes the signal's number to a pipe. A
// socket notifier on the UI thread reads it and calls the quit. A second signal while the first
// is still being answered ends the process as that signal does by default, so a launcher whose
// UI thread is stuck still ends at a second Ctrl+C or kill.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tarvo::launcher::shell {

// Installs the handlers of SIGTERM and SIGINT over a pipe made here (close-on-exec, so neither
// the game nor the web engine's processes inherit it). A signal the launcher was started with
// ignored (SIGINT in a shell's background job) stays ignored. False, with every signal left as
// it was, when the pipe cannot be made. Main thread, once, before the application exists.
bool catch_quit_signals();

// Calls `quit` with the signal's name ("SIGTERM", "SIGINT") for each signal caught, also for one
// that came before the event loop ran. Without catch_quit_signals it never calls it. Made on
// the UI thread after the application exists; calls `quit` there.
class QuitSignals : public QObject {
  Q_OBJECT
 public:
  QuitSignals(std::function<void(const char* name)> quit, QObject* parent);

 private:
  void drain();

  std::function<void(const char*)> quit_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tarvo::launcher::shell
