/*
 * Reports a failed or blocked start on standard error first, then, only when a display server
 * accepts a connection, makes a short-lived QApplication and shows a modal error box until it is
 * closed. display_available tries the X server named by DISPLAY before the Wayland socket named by
 * WAYLAND_DISPLAY. The box is closed either by the player or by SIGTERM or SIGINT, which press Ok
 * for them.
 */
#include "startup_failure.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_context.hpp"
#include "quit_signals.hpp"

namespace tarvo::launcher::shell {

namespace {

bool x_server_answers(const char* display) {
  // xcb_connect hands back a connection object even when it fails, so the error check decides, and
  // the object is released either way.
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  const bool ok = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return ok;
}

bool wayland_answers(const char* name) {
  std::string path = name;
  // A bare name such as "wayland-0" lives under XDG_RUNTIME_DIR, becoming
  // "$XDG_RUNTIME_DIR/wayland-0"; without that variable it cannot be found, so there is no
  // display.
  if (!path.starts_with('/')) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0') return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  // sun_path must also hold the terminating NUL; a longer path counts as no display rather than a
  // cut-off address.
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Shows `box` until the player closes it, or SIGTERM or SIGINT asks the launcher to quit (a
// logout, a service manager, Ctrl+C), which close it as the player would.
void show_until_closed(QMessageBox& box) {
  // The signal handlers last only while exec runs and are removed once the box has closed.
  const QuitSignals quit_signals([&box](const char*) { box.done(QMessageBox::Ok); }, nullptr);
  box.exec();
}

}  // namespace

bool display_available() {
  const char* x = std::getenv("DISPLAY");
  // An X server that does not answer still leaves Wayland to be tried.
  if (x != nullptr && x[0] != '\0' && x_server_answers(x)) return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && wayland[0] != '\0' && wayland_answers(wayland);
}

int report_start_failure(const std::string& error, int argc, char** argv) {
  std::fprintf(stderr, "%s cannot start: %s\n", kProductName, error.c_str());
  std::fflush(stderr);
  // Without a display the standard error line is the only report, and the status is 0 all the
  // same.
  if (!display_available()) return 0;
  QApplication app(argc, argv);
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kProductName),
                  QStringLiteral("Tarvo Launcher cannot start:\n\n") + QString::fromUtf8(error), QMessageBox::Ok);
  show_until_closed(box);
  return 0;
}

void report_start_problem(const std::string& sentence, int argc, char** argv) {
  std::fprintf(stderr, "%s\n", sentence.c_str());
  std::fflush(stderr);
  if (!display_available()) return;
  QApplication app(argc, argv);
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kProductName), QString::fromStdString(sentence),
                  QMessageBox::Ok);
  show_until_closed(box);
}

}  // namespace tarvo::launcher::shell
