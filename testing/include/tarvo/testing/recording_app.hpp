#pragma once
// An application handle without a desktop, for tests and tarvo-headless. It keeps every call
// in order, hands each to an optional observer as it happens, and lets its owner script what
// the desktop would decide: which windows exist and whether they are visible or minimised,
// whether the tray icon exists, what the folder picker answers, and which calls fail. Its window
// operations for the pet (pet_windows()) share those windows; having no screen, it answers no
// geometry and no cursor.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tarvo/launcher/app/app_handle.hpp"

namespace tarvo::launcher {

// What a handle call was, in the order the kinds appear in AppHandle, AppWindow and PetWindowOps
// (whose show, hide, web-view and event calls record as the window's and emit's kinds).
enum class AppCallKind : std::uint8_t {
  Emit,
  SetTrayMenu,
  SetTrayTooltip,
  Minimize,
  Unminimize,
  Show,
  Hide,
  Focus,
  WebViewPost,  // post_to_webview; the recording form runs the task at once
  WebViewPut,   // the posted task's put_is_visible
  Exit,
  PickFolder,
  OpenUrl,     // the opener: a link
  OpenFolder,  // the opener: a folder
  ShowFile,    // the opener: a file shown in its folder
  Place,         // PetWindowOps::set_position
  Resize,        // PetWindowOps::set_size
  ClickThrough,  // PetWindowOps::set_ignore_cursor_events
};

struct AppCall {
  AppCallKind kind = AppCallKind::Emit;
  std::string event;               // Emit
  std::string payload;             // Emit: the JSON text as sent
  // Window calls: the label. Emit: the one label it was sent to (emit_to); empty for every window.
  TrayMenu menu;                   // SetTrayMenu
  std::string text;                // SetTrayTooltip
  std::string window;
  bool visible = false;            // WebViewPut
  PhysicalPoint at;                // Place
  PhysicalSize size;               // Resize
  bool ignore_cursor = false;      // ClickThrough
  int exit_code = 0;               // Exit
  std::optional<std::string> title;  // PickFolder
  std::string target;                // OpenUrl, OpenFolder, ShowFile: what was handed over
  // The scripted failure text the call answered with; none when it succeeded.
  std::optional<std::string> error;

  // One compact JSON line, as tarvo-headless prints it:
  //   {"emit":"game-changed","payload":{...}}
  //   {"emit":"pet:visible","payload":false,"to":"pet"}   (emit_to one label)
  //   {"tray":"menu","items":[{"id":"open","text":"Open Tarvo Launcher","enabled":true},{"separator":true}]}
  //   {"tray":"tooltip","text":"..."}
  //   {"window":"main","call":"unminimize"}   (minimize, show, hide, focus)
  //   {"window":"main","call":"webview","visible":false}   (a posted task's put_is_visible)
  //   {"window":"main","call":"post"}   (only when the post fails: it is otherwise silent)
  //   {"window":"pet","call":"position","x":10,"y":20}
  //   {"window":"pet","call":"size","width":200,"height":100}
  //   {"window":"pet","call":"clickThrough","ignore":true}
  //   {"exit":0}
  //   {"picker":"folder","title":null}
  //   {"opener":"url","target":"https://…"}   (folder, show)
  // A failed call carries a last key "error" with its text.
  std::string json() const;
};

class RecordingApp final : public AppHandle, public std::enable_shared_from_this<RecordingApp> {
 public:
  using Observer = std::function<void(const AppCall&)>;

  // No windows, no tray icon, a picker that answers none, nothing failing.
  RecordingApp();
  ~RecordingApp() override;

  // --- scripting (any thread) ------------------------------------------------------------
  // Makes a window with this label exist (replacing one of the same label) with the given
  // visibility; removing it makes window() answer null and calls on an old object fail.
  void add_window(const std::string& label, bool visible);
  void remove_window(const std::string& label);
  // As the player minimising or restoring the window by hand; nothing is recorded. Minimize and
  // unminimize calls change it too.
  void set_window_minimized(const std::string& label, bool minimized);
  void set_tray_present(bool present);
  void set_picker_answer(std::optional<std::string> answer);
  // Every later call of this kind fails with `text` until clear_failure.
  void fail(AppCallKind kind, std::string text);
  void clear_failure(AppCallKind kind);
  // Called after each call is recorded, on the calling thread, one call at a time.
  void set_observer(Observer observer);
  // Called with each call before it is recorded, on the calling thread, holding none of the
  // handle's locks: a test holds a call there to order it against another thread's.
  void set_gate(Observer gate);

  // --- what happened ---------------------------------------------------------------------
  // The calls kept so far, in order; none while keeping is off.
  std::vector<AppCall> calls() const;
  void clear_calls();
  // Whether later calls are kept for calls() (on from the start). A driver that runs for as long
  // as it is fed, and hands each call to its observer, turns it off: every game start adds
  // several calls, and a kept list would grow with each for the driver's whole life.
  void keep_calls(bool keep);
  // Whether the window exists and is shown, as the recorded calls left it.
  bool window_visible(const std::string& label) const;
  std::optional<int> exit_requested() const;

  // --- AppHandle -------------------------------------------------------------------------
  AppResult emit_all(std::string_view event, std::string_view payload_json) override;
  TrayIconPtr tray_by_id(std::string_view id) override;
  AppWindowPtr window(std::string_view label) override;
  PetWindowOps& pet_windows() override;
  void request_exit(int code) override;
  std::optional<std::string> pick_folder_blocking(const std::optional<std::string>& title) override;

 protected:
  AppResult opener_open_url(const std::string& url) override;
  AppResult opener_open_folder(const std::string& folder) override;
  AppResult opener_show_file(const std::string& absolute_path) override;

 private:
  class Tray;
  class Window;
  class Controller;
  class PetWindows;
  friend class Tray;
  friend class Window;
  friend class Controller;
  friend class PetWindows;

  struct WindowState {
    bool visible = false;
    bool minimized = false;
    std::uint64_t generation = 0;  // tells a window object made before a removal apart
  };

  // Records `call` (with the scripted failure of its kind, if any, or "window closed" when it is
  // a call on a window object made before that window was removed), applies its effect,
  // passes it to the observer and returns the call's answer.
  AppResult record(AppCall call, std::optional<std::uint64_t> window_generation);
  std::optional<std::string> post_failure(const std::string& label, std::uint64_t generation) const;
  bool window_alive_locked(const std::string& label, std::uint64_t generation) const;

  mutable std::mutex mutex_;
  std::vector<AppCall> calls_;
  bool keep_calls_ = true;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::uint64_t next_generation_ = 1;
  bool tray_present_ = false;
  std::optional<std::string> picker_answer_;
  std::map<AppCallKind, std::string> failures_;
  std::optional<int> exit_code_;
  Observer observer_;
  Observer gate_;
  // Keeps observer calls in order and whole, without holding mutex_ while they run.
  std::mutex observer_mutex_;
  std::unique_ptr<PetWindows> pet_windows_;
};

}  // namespace tarvo::launcher
