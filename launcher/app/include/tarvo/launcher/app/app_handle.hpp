#pragma once
// The application handle: the launcher core's only road to the desktop. Through it the core
// sends events to every window, drives the tray icon, reaches the windows by label (as window
// objects, or as the label-addressed operations the pet's layout and thread use), asks the
// application to exit, opens the folder picker and hands links, folders and files to the
// desktop's opener. Nothing of a window toolkit appears here: the Qt shell implements the handle
// and the objects it hands out in launcher/shell/, and a recording form
// (tarvo/testing/recording_app.hpp, not part of the product) serves the tests and tarvo-headless.
//
// Threads: any thread may call any function here. A toolkit form forwards the work to its UI
// thread and may wait there for the result, so the core never calls the handle while it holds
// a launcher lock (the UI thread may itself be waiting for that lock).
//
// Failures come back as the toolkit's own text. Most callers drop them (a window that cannot be
// focused is no reason to stop); the few that log say so where they call.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::launcher {

// Labels of the two windows and the id of the one tray icon.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kPetWindowLabel = "pet";
inline constexpr std::string_view kMainTrayId = "main";

// Success, or the desktop's failure text.
using AppResult = std::expected<void, std::string>;

// One entry of the tray icon's menu: a text item the player can pick, or a separator line
// (then `id` and `text` are empty and `enabled` means nothing).
struct TrayMenuItem {
  // The shell's tray handler acts on it: "open", "play", "pause", "check", "quit".
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;

  static TrayMenuItem item(std::string id, std::string text, bool enabled) {
    return TrayMenuItem{std::move(id), std::move(text), enabled, false};
  }
  static TrayMenuItem separator_line() { return TrayMenuItem{{}, {}, true, true}; }
  bool operator==(const TrayMenuItem&) const = default;
};

// Entries from top to bottom.
using TrayMenu = std::vector<TrayMenuItem>;

// Called from a thread other than the UI thread, a desktop may post the change and return at
// once; a failure found later is then not reported. No call here waits for the UI thread.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Replaces the whole menu. Fails when the toolkit cannot build or attach it.
  virtual AppResult set_menu(const TrayMenu& menu) = 0;
  // The text shown when the pointer rests on the icon.
  virtual AppResult set_tooltip(std::string_view text) = 0;
};
using TrayIconPtr = std::shared_ptr<TrayIcon>;

// The web view of a window, as a task posted to the UI thread sees it.
class WebViewController {
 public:
  virtual ~WebViewController() = default;
  // Tells the web view whether its window can be seen, so a hidden page stops painting and
  // throttles its timers, and wakes up again when the window comes back.
  virtual AppResult put_is_visible(bool visible) = 0;
};

// A top-level window of the application. The object may outlive the window itself (the player
// closed it): then every call fails or answers false.
class AppWindow {
 public:
  virtual ~AppWindow() = default;
  virtual const std::string& label() const = 0;
  // Shown on screen (not hidden); a minimised window still counts as visible.
  virtual bool is_visible() = 0;
  // Minimised; false when that cannot be told.
  virtual bool is_minimized() = 0;
  virtual AppResult minimize() = 0;
  virtual AppResult unminimize() = 0;
  virtual AppResult show() = 0;
  virtual AppResult hide() = 0;
  virtual AppResult set_focus() = 0;
  // Queues `task` to run later on the UI thread with this window's web view. Fails when the
  // task cannot be queued (the event loop has ended, the window is gone); the task then never
  // runs.
  virtual AppResult post_to_webview(std::function<void(WebViewController&)> task) = 0;
};
using AppWindowPtr = std::shared_ptr<AppWindow>;

struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

template <class T>
using WindowAnswer = std::expected<T, std::string>;

// The windows by label ("main", "pet") as the pet's layout and thread use them: questions about a
// window and the cursor, placements, showing and hiding, click-through and events to one label.
// The handle keeps a registry of its own here, so a window can be taken from the pet (a desktop
// without a compositor) while it stays an application window.
//
// Threads: any thread may call any function. A toolkit form sends a question to its UI thread
// and waits (bounded) for the answer; changes are posted without waiting. Never call it while
// holding the PetState mutex.
class PetWindowOps {
 public:
  virtual ~PetWindowOps() = default;

  // Look-up: whether a window with this label exists now. Not a question to the UI thread.
  virtual bool has_window(std::string_view label) = 0;

  // --- questions (answered by the UI thread) ------------------------------------------------
  virtual WindowAnswer<bool> is_visible(std::string_view label) = 0;
  virtual WindowAnswer<bool> is_minimized(std::string_view label) = 0;
  // The client area's top-left corner and size, physical pixels.
  virtual WindowAnswer<PhysicalPoint> client_position(std::string_view label) = 0;
  virtual WindowAnswer<PhysicalSize> client_size(std::string_view label) = 0;
  virtual WindowAnswer<double> scale_factor(std::string_view label) = 0;
  // The top edge (physical) of the work area of the screen nearest to the window; fails when
  // there is no such screen.
  virtual WindowAnswer<std::int32_t> work_area_top(std::string_view label) = 0;
  // The cursor's screen position, physical pixels.
  virtual WindowAnswer<std::pair<double, double>> cursor_position() = 0;
  // The two questions of the pet thread's every tick as one: whether the window is visible and,
  // only when it is, the cursor's position (else the cursor is "not asked"). A desktop whose
  // questions each cross to the UI thread answers both in one crossing; by default they are
  // asked in turn.
  struct VisibleAndCursor {
    WindowAnswer<bool> visible;
    WindowAnswer<std::pair<double, double>> cursor;
  };
  virtual VisibleAndCursor visible_and_cursor(std::string_view label) {
    VisibleAndCursor out{is_visible(label), std::unexpected(std::string("not asked"))};
    if (out.visible && *out.visible) out.cursor = cursor_position();
    return out;
  }

  // --- changes (posted to the UI thread) ----------------------------------------------------
  virtual AppResult set_position(std::string_view label, PhysicalPoint at) = 0;
  virtual AppResult set_size(std::string_view label, PhysicalSize size) = 0;
  virtual AppResult show(std::string_view label) = 0;
  virtual AppResult hide(std::string_view label) = 0;
  // On: clicks pass through the window to whatever lies beneath.
  virtual AppResult set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  // Tells the window's web view whether it can be seen (so a hidden page stops painting).
  virtual void set_webview_visible(std::string_view label, bool visible) = 0;
  // Sends `event` with its JSON payload to the pages of the windows with this label only.
  virtual AppResult emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends `event` with its payload (JSON text) to every window's page.
  virtual AppResult emit_all(std::string_view event, std::string_view payload_json) = 0;

  // The tray icon with this id, or null while there is none (tray not created yet, or the
  // desktop has no tray).
  virtual TrayIconPtr tray_by_id(std::string_view id) = 0;

  // The window with this label, or null when it does not exist (not created yet, or closed).
  virtual AppWindowPtr window(std::string_view label) = 0;

  // The windows' operations by label for the pet. The object lives as long as the process: the
  // pet thread, never joined, keeps using it.
  virtual PetWindowOps& pet_windows() = 0;

  // Asks the application to end with `code` once the event loop has returned. Returns at once.
  virtual void request_exit(int code) = 0;

  // Opens the desktop's folder picker, titled `title` when given, with no start folder, and
  // waits for the player's answer: the chosen folder's path, or none when the player cancelled
  // or the answer is no local folder. Blocks the calling thread; never call it on the UI thread.
  virtual std::optional<std::string> pick_folder_blocking(const std::optional<std::string>& title) = 0;
  // The same, opened where the player is: at `start` (the folder typed or suggested, which need
  // not exist yet) when given. A form without a place to start from ignores it.
  virtual std::optional<std::string> pick_folder_at_blocking(const std::optional<std::string>& title,
                                                             const std::optional<std::string>& start) {
    static_cast<void>(start);
    return pick_folder_blocking(title);
  }

  // --- the opener ------------------------------------------------------------------------
  // Each hands its target to the desktop as one argument, never through a shell. The checks
  // run here, in front of every form of the handle, so all of them refuse alike.

  // Opens `url` with the desktop's default handler. The caller decides which links may go.
  AppResult open_url(std::string_view url);
  // Opens `folder` in the file manager; only an existing directory is opened. Refusal:
  // "Could not open {folder}: {system text}".
  AppResult open_folder(std::string_view folder);
  // Shows `path` selected in the file manager (never opens the item itself). The path is made
  // absolute against the working folder. Refusals: "Nothing to show: the path is empty.",
  // "Could not show {path}: {system text}".
  AppResult show_file(std::string_view path);

 protected:
  // What the desktop does once the checks passed; the failure text is complete.
  virtual AppResult opener_open_url(const std::string& url) = 0;
  virtual AppResult opener_open_folder(const std::string& folder) = 0;
  virtual AppResult opener_show_file(const std::string& absolute_path) = 0;
};
using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace tarvo::launcher
