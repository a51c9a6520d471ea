#pragma once
// The running desktop program: the web profile, the windows, the tray icon, the hand-over
// server and the command dispatcher, built by the set-up step on the first turn of the event
// loop. Lives on the UI thread for the whole process.

#include <QObject>

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "bridge.hpp"
#include "pet_window.hpp"
#include "qt_app_handle.hpp"
#include "single_instance.hpp"
#include "tarvo/launcher/app/config.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/app/paths.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"
#include "tarvo/launcher/tray/shell_events.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"
#include "web_window.hpp"

class QWebEngineProfile;

namespace tarvo::launcher::shell {

class Tray;
class DesktopWatch;

class Shell : public QObject {
  Q_OBJECT
 public:
  Shell(ShellContext context, LauncherConfig config, std::vector<std::string> args, const InstanceClaim& claim,
        const StartSetup& setup);
  ~Shell() override;

  // The set-up step: data folder, state, main window, tray icon, start line. On failure the
  // caller ends the process with "Failed to setup app: {error}". UI thread, once.
  std::expected<void, std::string> setup();

  // Deletes the web views and then the profile, and waits (at most 3 s) for the web storage to
  // close, so what a page stored just before the player quit reaches the disk. Called on the UI
  // thread after the event loop has returned, before the process ends.
  void tear_down_web();

  // After tear_down_web: when the launcher's own update asked for a restart, starts the new
  // program in this process (execv with the original arguments) once the hand-over socket is
  // closed. Returns nothing when no restart was asked for, else the system's text of the
  // failed start. Main thread, after the event loop.
  std::string restart_pending();

  // Window operations by label; a missing window makes them do nothing. UI thread.
  WebWindow* window(const std::string& label) const;
  void show_main_window();
  // Records the main window's visibility (1 hidden, 2 shown) and posts the page's visibility.
  void set_webview_visible(const std::string& label, bool visible);
  void emit_all(const std::string& event, const std::string& payload_json);
  void request_exit(int code);

  const Dispatcher& dispatcher() const { return *dispatcher_; }
  const std::shared_ptr<QtAppHandle>& app() const { return app_; }
  // Keeps the pet window on the main window's top edge. UI thread.
  void layout_pet_window() const;
  // The launcher core once the set-up step has built it; null before.
  const LauncherPtr& launcher() const { return launcher_; }
  // The report tickets' store for <data>/tickets.json (not read until a command needs it).
  TicketStore* tickets() const { return tickets_.get(); }
  const Paths& paths() const { return paths_; }

 private:
  bool on_window_event(WebWindow& window, WindowEvent event);
  void on_second_instance();
  bool close_to_tray() const;
  // Follows the desktop's tray host and compositing manager: without a tray a hidden main
  // window is brought back minimised; without a compositor the pet window is taken away.
  void on_desktop_changed();
  TrayActions tray_actions();
  // The launcher's own update: the context of each call of its two commands.
  SelfUpdateContext self_update_context();

  ShellContext context_;
  std::optional<LauncherConfig> config_;  // released when the set-up step ends
  std::shared_ptr<TicketStore> tickets_;
  LauncherPtr launcher_;
  std::vector<std::string> args_;
  StartSetup setup_;
  // Set on the UI thread when the launcher's own update asks for the restart.
  std::optional<std::filesystem::path> restart_program_;
  Paths paths_;
  std::shared_ptr<QtAppHandle> app_ = std::make_shared<QtAppHandle>();
  // The pages' command layer: the shared objects it hands the commands, and its dispatcher
  // over the command pool. Made with the shell; the pool is never torn down (the process ends
  // with _exit while commands may still run).
  std::shared_ptr<commands::SharedObjects> shared_ = std::make_shared<commands::SharedObjects>(app_);
  std::shared_ptr<Dispatcher> dispatcher_ =
      std::make_shared<Dispatcher>(shared_, *new std::shared_ptr<commands::TaskPool>(std::make_shared<commands::TaskPool>()));
  QWebEngineProfile* profile_ = nullptr;
  std::map<std::string, WebWindow*> windows_;
  Tray* tray_ = nullptr;
  Pet pet_;
  InstanceServer* instance_server_;
  DesktopWatch* desktop_ = nullptr;
  // What was last seen of the desktop; none before the first answer.
  std::optional<bool> tray_seen_;
  std::optional<bool> compositor_seen_;
};

}  // namespace tarvo::launcher::shell
