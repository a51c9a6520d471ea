/*
 * Answers the pet layout's and the pet thread's window questions and changes on Qt, and creates,
 * sets up and forgets the pet window. Questions go through run_on_ui, with kNotAnswered as the
 * answer it is given for when none comes back. Changes run at once on the UI thread and are posted
 * from any other thread. Each piece of work captures the shared registry and a copy of the label,
 * so it finds its window only when it runs and touches no member of this object. Geometry crosses
 * as physical pixels: logical values times the device pixel ratio, rounded.
 */
#include "pet_window.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWebEngineProfile>
#include <QWebEnginePage>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <stdexcept>

#include "tarvo/core/json.hpp"
#include "tarvo/core/json_value.hpp"
#include "tarvo/core/clock.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/pet/pet_thread.hpp"
#include "tarvo/launcher/tray/visibility.hpp"
#include "ui_thread.hpp"

namespace tarvo::launcher::shell {

namespace {

// Null both for an unknown label and for a registered window already deleted, since the QPointer
// then holds null.
WebWindow* find(const QtPetWindows::Registry& registry, std::string_view label) {
  const auto it = registry.windows.find(label);
  return it == registry.windows.end() ? nullptr : it->second.data();
}

// Rounds half away from zero: 101 logical at ratio 1.5 is 151.5, giving 152.
std::int32_t to_physical(int logical, qreal ratio) {
  return static_cast<std::int32_t>(std::lround(static_cast<double>(logical) * ratio));
}

// The way back: 152 physical at ratio 1.5 is 101.33, giving 101, so a rounded round trip lands on
// the same logical value.
int to_logical(double physical, qreal ratio) { return static_cast<int>(std::lround(physical / ratio)); }

}  // namespace

QtPetWindows::QtPetWindows(WebViewSwitch webview) : webview_(std::move(webview)) {}

void QtPetWindows::add_window(WebWindow* window) {
  // A label registered again replaces the pointer; the set ignores the duplicate, so both stay one
  // entry per label.
  registry_->windows[window->label()] = window;
  const std::lock_guard lock(labels_mutex_);
  // The lock guards only the label set, which mirrors the registry so has_window can answer from
  // any thread.
  labels_.insert(window->label());
}

void QtPetWindows::remove_window(const std::string& label) {
  // An unknown label is a no-op in both containers.
  registry_->windows.erase(label);
  const std::lock_guard lock(labels_mutex_);
  labels_.erase(label);
}

template <class T>
WindowAnswer<T> QtPetWindows::ask(std::string_view label, std::function<WindowAnswer<T>(WebWindow&)> question) {
  return run_on_ui<WindowAnswer<T>>(
      [registry = registry_, label = std::string(label), question = std::move(question)]() -> WindowAnswer<T> {
        WebWindow* window = find(*registry, label);
        // A window removed or deleted between the call and the run answers kWindowGone.
        if (window == nullptr) return std::unexpected(kWindowGone);
        return question(*window);
      },
      std::unexpected(kNotAnswered));
}

// Changes are posted and not awaited: the pet thread never waits for a placement. On the UI
// thread they act at once.
AppResult QtPetWindows::change(std::string_view label, std::function<void(WebWindow&)> apply) {
  auto work = [registry = registry_, label = std::string(label), apply = std::move(apply)] {
    // A window gone by the time posted work runs drops the change without a report.
    if (WebWindow* window = find(*registry, label)) apply(*window);
  };
  if (on_ui_thread()) {
    // Only here can absence be told to the caller; from another thread the change is reported as
    // done even if the window has gone.
    if (find(*registry_, label) == nullptr) return std::unexpected(kWindowGone);
    work();
    return {};
  }
  // Without a running event loop nothing is queued.
  if (!post(std::move(work))) return std::unexpected(kNoEventLoop);
  return {};
}

bool QtPetWindows::has_window(std::string_view label) {
  const std::lock_guard lock(labels_mutex_);
  return labels_.contains(label);
}

WindowAnswer<bool> QtPetWindows::is_visible(std::string_view label) {
  return ask<bool>(label, [](WebWindow& w) -> WindowAnswer<bool> { return w.isVisible(); });
}

WindowAnswer<bool> QtPetWindows::is_minimized(std::string_view label) {
  return ask<bool>(label, [](WebWindow& w) -> WindowAnswer<bool> { return w.isMinimized(); });
}

WindowAnswer<PhysicalPoint> QtPetWindows::client_position(std::string_view label) {
  return ask<PhysicalPoint>(label, [](WebWindow& w) -> WindowAnswer<PhysicalPoint> {
    const qreal ratio = w.devicePixelRatioF();
    const QRect area = w.geometry();  // the client area of a top-level widget, frame excluded
    return PhysicalPoint{to_physical(area.x(), ratio), to_physical(area.y(), ratio)};
  });
}

WindowAnswer<PhysicalSize> QtPetWindows::client_size(std::string_view label) {
  return ask<PhysicalSize>(label, [](WebWindow& w) -> WindowAnswer<PhysicalSize> {
    const qreal ratio = w.devicePixelRatioF();
    // A negative product is clamped to 0 before the cast to unsigned, so it cannot wrap to a huge
    // size.
    return PhysicalSize{static_cast<std::uint32_t>(std::max(0, to_physical(w.width(), ratio))),
                        static_cast<std::uint32_t>(std::max(0, to_physical(w.height(), ratio)))};
  });
}

WindowAnswer<double> QtPetWindows::scale_factor(std::string_view label) {
  return ask<double>(label, [](WebWindow& w) -> WindowAnswer<double> { return w.devicePixelRatioF(); });
}

WindowAnswer<std::int32_t> QtPetWindows::work_area_top(std::string_view label) {
  return ask<std::int32_t>(label, [](WebWindow& w) -> WindowAnswer<std::int32_t> {
    // The screen holding the window's centre, else the one Qt has it on.
    QScreen* screen = QGuiApplication::screenAt(w.geometry().center());
    if (screen == nullptr) screen = w.screen();
    if (screen == nullptr) return std::unexpected("no screen");
    // Uses the chosen screen's ratio, not the window's, since the window may straddle two screens.
    return to_physical(screen->availableGeometry().top(), screen->devicePixelRatio());
  });
}

namespace {

// UI thread.
std::pair<double, double> cursor_now() {
  const QPoint at = QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(at);
  // Off every screen the ratio is 1, so the position comes back unscaled; on a 2.0 screen the
  // cursor at (400, 300) becomes (800, 600).
  const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  return std::pair{at.x() * ratio, at.y() * ratio};
}

}  // namespace

WindowAnswer<std::pair<double, double>> QtPetWindows::cursor_position() {
  return run_on_ui<WindowAnswer<std::pair<double, double>>>(
      []() -> WindowAnswer<std::pair<double, double>> { return cursor_now(); }, std::unexpected(kNotAnswered));
}

// One crossing to the UI thread for the pet thread's tick, thirty times a second (ten while nothing moves around the pet).
PetWindowOps::VisibleAndCursor QtPetWindows::visible_and_cursor(std::string_view label) {
  return run_on_ui<VisibleAndCursor>(
      [registry = registry_, label = std::string(label)]() -> VisibleAndCursor {
        // Starts as gone with the cursor unasked; the cursor is read only for a visible window, so
        // a hidden pet costs no cursor query.
        VisibleAndCursor out{std::unexpected(kWindowGone), std::unexpected(std::string("not asked"))};
        WebWindow* window = find(*registry, label);
        if (window == nullptr) return out;
        out.visible = window->isVisible();
        if (*out.visible) out.cursor = cursor_now();
        return out;
      },
      VisibleAndCursor{std::unexpected(kNotAnswered), std::unexpected(kNotAnswered)});
}

AppResult QtPetWindows::set_position(std::string_view label, PhysicalPoint at) {
  return change(label, [at](WebWindow& w) {
    const qreal ratio = w.devicePixelRatioF();
    // The target's physical values are divided by the window's current ratio before the move.
    w.move(to_logical(at.x, ratio), to_logical(at.y, ratio));
  });
}

AppResult QtPetWindows::set_size(std::string_view label, PhysicalSize size) {
  return change(label, [size](WebWindow& w) {
    const qreal ratio = w.devicePixelRatioF();
    w.resize(to_logical(size.width, ratio), to_logical(size.height, ratio));
  });
}

AppResult QtPetWindows::show(std::string_view label) {
  return change(label, [](WebWindow& w) { w.show(); });
}

AppResult QtPetWindows::hide(std::string_view label) {
  return change(label, [](WebWindow& w) { w.hide(); });
}

// Through the QWindow: its flag reaches the native window as it is. QWidget::setWindowFlags
// would re-create the native window and hide a shown widget.
AppResult QtPetWindows::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return change(label, [ignore](WebWindow& w) {
    // Before a native window exists there is no handle, and the flag is then left unset without a
    // report.
    if (QWindow* handle = w.windowHandle()) handle->setFlag(Qt::WindowTransparentForInput, ignore);
  });
}

// Calls the shell's routine directly on the calling thread, with no crossing here.
void QtPetWindows::set_webview_visible(std::string_view label, bool visible) { webview_(std::string(label), visible); }

AppResult QtPetWindows::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  // Through the UI thread's queue like every event to the pages, also from the UI thread, so a
  // layout sent there cannot overtake one the pet thread queued before it.
  if (on_ui_thread() && find(*registry_, label) == nullptr) return std::unexpected(kWindowGone);
  return send_to_pages(ui_queue(), [registry = registry_, label = std::string(label), event = std::string(event),
                                    payload = std::string(payload_json)] {
    // Looked up again when the queued event runs; an event for a window gone by then is dropped.
    if (WebWindow* window = find(*registry, label)) window->bridge().send_event(event, payload);
  });
}

WebWindow* create_pet_window(WebWindow& main, QWebEngineProfile* profile, const Dispatcher& dispatcher,
                             WebWindow::EventHandler on_event) {
  // The pet is kept above the main window as its transient child, which needs both native
  // windows; the main window's is made here if it is still hidden.
  (void)main.winId();
  // Stays null only if the main window still has no native window after winId.
  QWindow* owner = main.windowHandle();
  if (owner == nullptr) {
    core::log::warn(kPetTarget, "Tarvo pet: {}", "the main window has no native window");
    return nullptr;
  }
  WebWindow* pet = nullptr;
  try {
    // If the constructor throws, pet stays null and the delete below does nothing.
    pet = new WebWindow(std::string(kPetWindowLabel), profile, dispatcher, std::move(on_event));
    pet->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                        Qt::NoDropShadowWindowHint);
    pet->setAttribute(Qt::WA_TranslucentBackground);
    pet->setAttribute(Qt::WA_ShowWithoutActivating);
    pet->setWindowTitle(QStringLiteral("Tarvo"));
    pet->page()->setBackgroundColor(Qt::transparent);
    (void)pet->winId();
    QWindow* handle = pet->windowHandle();
    // Goes to the handler below, which deletes the half-built window.
    if (handle == nullptr) throw std::runtime_error("no native window");
    handle->setTransientParent(owner);
    pet->open_page("pet.html");
  } catch (const std::exception& e) {
    core::log::warn(kPetTarget, "could not create the Tarvo pet: {}", e.what());
    delete pet;
    return nullptr;
  }
  return pet;
}

Pet setup_pet(QtAppHandle& app, WebWindow& main, QWebEngineProfile* profile, const Dispatcher& dispatcher,
              WebWindow::EventHandler on_event) {
  Pet pet;
  // Never freed here; it is handed to the pet thread started below.
  pet.state = new PetState();
  pet.windows = &app.qt_pet_windows();
  // The main window is registered for the pet operations whether or not a pet window is made.
  pet.windows->add_window(&main);

  if (app.window(kMainWindowLabel) != nullptr && app.window(kPetWindowLabel) == nullptr) {
    pet.window = create_pet_window(main, profile, dispatcher, std::move(on_event));
    if (pet.window != nullptr) {
      app.add_window(pet.window);
      pet.windows->add_window(pet.window);
      (void)pet.windows->set_ignore_cursor_events(kPetWindowLabel, true);
      pet.state->with([](PetFields& fields) { fields.click_through = true; });
      // Placed once here; later placements come from the pet thread.
      layout_pet_window(*pet.windows, *pet.state);
    }
  }
  (void)start_pet_thread(*pet.windows, *pet.state, core::Clock::system());
  return pet;
}

void forget_pet_window(Pet& pet, QtAppHandle& app) {
  // A second call, or one after a failed creation, returns here since the window is nulled below.
  if (pet.window == nullptr) return;
  // Removed from both registries before deletion, so lookups find no "pet" from now on.
  if (pet.windows != nullptr) pet.windows->remove_window(std::string(kPetWindowLabel));
  app.remove_window(std::string(kPetWindowLabel));
  // The window is still handling its own close request, so it is deleted only once control is back
  // in the event loop.
  pet.window->deleteLater();
  pet.window = nullptr;
}

}  // namespace tarvo::launcher::shell
