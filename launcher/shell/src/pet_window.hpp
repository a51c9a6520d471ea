#pragma once
// The pet window on Qt: its creation beside the main window, the window operations the pet
// layout and the pet thread use, and the pet page's three commands.

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "bridge.hpp"
#include "qt_app_handle.hpp"
#include "tarvo/launcher/pet/pet.hpp"
#include "tarvo/launcher/app/app_handle.hpp"
#include "web_window.hpp"

class QWebEngineProfile;

namespace tarvo::launcher::shell {

// The application handle's window operations for the pet (QtAppHandle::pet_windows), over the
// shell's two windows. Questions from another thread are answered
// on the UI thread within a bounded wait; changes are posted without waiting. The look-up is no
// question: the pet thread makes it several times a tick, and each trip to the UI thread wakes
// that thread, so the labels are kept apart under a lock. Geometry is in physical pixels: Qt's
// device-independent values times the window's device pixel ratio.
class QtPetWindows final : public PetWindowOps {
 public:
  // Applies a web view's visibility (the shell's own routine); called on any thread.
  using WebViewSwitch = std::function<void(const std::string& label, bool visible)>;

  explicit QtPetWindows(WebViewSwitch webview);

  // The shell registers its windows here, on the UI thread.
  void add_window(WebWindow* window);
  void remove_window(const std::string& label);

  bool has_window(std::string_view label) override;
  WindowAnswer<bool> is_visible(std::string_view label) override;
  WindowAnswer<bool> is_minimized(std::string_view label) override;
  WindowAnswer<PhysicalPoint> client_position(std::string_view label) override;
  WindowAnswer<PhysicalSize> client_size(std::string_view label) override;
  WindowAnswer<double> scale_factor(std::string_view label) override;
  WindowAnswer<std::int32_t> work_area_top(std::string_view label) override;
  WindowAnswer<std::pair<double, double>> cursor_position() override;
  VisibleAndCursor visible_and_cursor(std::string_view label) override;
  AppResult set_position(std::string_view label, PhysicalPoint at) override;
  AppResult set_size(std::string_view label, PhysicalSize size) override;
  AppResult show(std::string_view label) override;
  AppResult hide(std::string_view label) override;
  AppResult set_ignore_cursor_events(std::string_view label, bool ignore) override;
  void set_webview_visible(std::string_view label, bool visible) override;
  AppResult emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;

  // Touched on the UI thread only.
  struct Registry {
    std::map<std::string, QPointer<WebWindow>, std::less<>> windows;
  };

 private:
  template <class T>
  WindowAnswer<T> ask(std::string_view label, std::function<WindowAnswer<T>(WebWindow&)> question);
  AppResult change(std::string_view label, std::function<void(WebWindow&)> apply);

  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
  // The registry's labels, for the look-up from any thread. A window deleted without being
  // removed stays listed; the questions about it then fail as for a window that is gone.
  std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;
  WebViewSwitch webview_;
};

// The pet as the shell keeps it. The state and the window operations (the application handle's)
// live until the process ends: the pet thread, never joined, uses them.
struct Pet {
  PetState* state = nullptr;
  QtPetWindows* windows = nullptr;
  // None when it could not be made or after it was closed.
  WebWindow* window = nullptr;
};

// The pet's part of the set-up step, after the main window and the Launcher: the state (the
// command layer reaches it for the pet page's commands), the pet window when "main" exists and "pet" does not (click-through on,
// laid out once), and the thread tarvo-pet in every case (a failure to start it is ignored).
// UI thread, once.
Pet setup_pet(QtAppHandle& app, WebWindow& main, QWebEngineProfile* profile, const Dispatcher& dispatcher,
              WebWindow::EventHandler on_event);

// A closed pet window is gone for good: the layout and the thread find no window labelled "pet"
// from then on. UI thread, from the window's close request.
void forget_pet_window(Pet& pet, QtAppHandle& app);

// Creates the hidden pet window above `main`: frameless, translucent, never focused, no taskbar
// entry, clicks passing through, showing pet.html with the shared profile. Logs its failures as
// warnings and answers null; nothing is created when `main` has no native window. UI thread,
// during the set-up step.
WebWindow* create_pet_window(WebWindow& main, QWebEngineProfile* profile, const Dispatcher& dispatcher,
                             WebWindow::EventHandler on_event);

}  // namespace tarvo::launcher::shell
