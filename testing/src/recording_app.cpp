#include "tarvo/testing/recording_app.hpp"

#include "tarvo/core/json.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kWindowClosed = "window closed";
constexpr std::string_view kNoScreen = "no screen without a desktop";

// The name written under "call" for the kinds that reach json's window branch; any other kind
// gives an empty string.
std::string_view window_call_name(AppCallKind kind) {
  switch (kind) {
    case AppCallKind::Minimize: return "minimize";
    case AppCallKind::Unminimize: return "unminimize";
    case AppCallKind::Show: return "show";
    case AppCallKind::Hide: return "hide";
    case AppCallKind::Focus: return "focus";
    case AppCallKind::WebViewPost: return "post";
    case AppCallKind::WebViewPut: return "webview";
    case AppCallKind::Place: return "position";
    case AppCallKind::Resize: return "size";
    case AppCallKind::ClickThrough: return "clickThrough";
    default: return "";
  }
}

}  // namespace

// The keys depend on kind, and "error" is appended last for any call that failed. For example, a
// Resize of 800 by 600 on "main" writes window "main", call "size", width 800, height 600, in that
// order.
std::string AppCall::json() const {
  core::json::Writer w(false);
  w.begin_object();
  switch (kind) {
    case AppCallKind::Emit:
      w.key("emit");
      w.string(event);
      w.key("payload");
      // The payload goes in as is, not quoted, so it must already be JSON text.
      w.raw(payload);
      // emit_all leaves the label empty and writes no "to"; emit_to sets it.
      if (!window.empty()) {
        w.key("to");
        w.string(window);
      }
      break;
    case AppCallKind::SetTrayMenu:
      w.key("tray");
      w.string("menu");
      w.key("items");
      w.begin_array();
      for (const TrayMenuItem& item : menu) {
        w.element();
        w.begin_object();
        // A separator entry carries only the flag; its id, text and enabled are not written.
        if (item.separator) {
          w.key("separator");
          w.boolean(true);
        } else {
          w.key("id");
          w.string(item.id);
          w.key("text");
          w.string(item.text);
          w.key("enabled");
          w.boolean(item.enabled);
        }
        w.end_object();
      }
      w.end_array();
      break;
    case AppCallKind::SetTrayTooltip:
      w.key("tray");
      w.string("tooltip");
      w.key("text");
      w.string(text);
      break;
    case AppCallKind::Exit:
      w.key("exit");
      w.signed_integer(exit_code);
      break;
    case AppCallKind::PickFolder:
      w.key("picker");
      w.string("folder");
      w.key("title");
      // The title is an optional, so it is written with write rather than string.
      w.write(title);
      break;
    case AppCallKind::OpenUrl:
    case AppCallKind::OpenFolder:
    case AppCallKind::ShowFile:
      w.key("opener");
      w.string(kind == AppCallKind::OpenUrl ? "url" : kind == AppCallKind::OpenFolder ? "folder" : "show");
      w.key("target");
      w.string(target);
      break;
    // Every remaining kind is a call on a window.
    default:
      w.key("window");
      w.string(window);
      w.key("call");
      w.string(window_call_name(kind));
      if (kind == AppCallKind::WebViewPut) {
        w.key("visible");
        w.boolean(visible);
      } else if (kind == AppCallKind::Place) {
        w.key("x");
        w.signed_integer(at.x);
        w.key("y");
        w.signed_integer(at.y);
      } else if (kind == AppCallKind::Resize) {
        w.key("width");
        w.unsigned_integer(size.width);
        w.key("height");
        w.unsigned_integer(size.height);
      } else if (kind == AppCallKind::ClickThrough) {
        w.key("ignore");
        w.boolean(ignore_cursor);
      }
      break;
  }
  if (error) {
    w.key("error");
    w.string(*error);
  }
  w.end_object();
  return w.take();
}

// Tray calls are recorded with no generation, so they fail only through a scripted failure, never
// as "window closed". Each tray holds a shared pointer that keeps the app alive.
class RecordingApp::Tray final : public TrayIcon {
 public:
  explicit Tray(std::shared_ptr<RecordingApp> app) : app_(std::move(app)) {}
  AppResult set_menu(const TrayMenu& menu) override {
    AppCall call{.kind = AppCallKind::SetTrayMenu};
    call.menu = menu;
    return app_->record(std::move(call), std::nullopt);
  }
  AppResult set_tooltip(std::string_view text) override {
    AppCall call{.kind = AppCallKind::SetTrayTooltip};
    call.text = std::string(text);
    return app_->record(std::move(call), std::nullopt);
  }

 private:
  std::shared_ptr<RecordingApp> app_;
};

// Handed to a post task; it records visibility changes under the window's label without a
// generation check. It only exists while a post that passed the liveness check runs.
class RecordingApp::Controller final : public WebViewController {
 public:
  Controller(std::shared_ptr<RecordingApp> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  AppResult put_is_visible(bool visible) override {
    AppCall call{.kind = AppCallKind::WebViewPut};
    call.window = label_;
    call.visible = visible;
    return app_->record(std::move(call), std::nullopt);
  }

 private:
  std::shared_ptr<RecordingApp> app_;
  std::string label_;
};

// A handle pinned to the generation its window had when the handle was made. Its questions answer
// false and its calls fail once that window is removed or added again.
class RecordingApp::Window final : public AppWindow {
 public:
  Window(std::shared_ptr<RecordingApp> app, std::string label, std::uint64_t generation)
      : app_(std::move(app)), label_(std::move(label)), generation_(generation) {}

  const std::string& label() const override { return label_; }
  // Unlike window_visible, this also checks the generation, so a re-added window reads false
  // through an old handle.
  bool is_visible() override {
    std::lock_guard lock(app_->mutex_);
    const auto it = app_->windows_.find(label_);
    return it != app_->windows_.end() && it->second.generation == generation_ && it->second.visible;
  }
  bool is_minimized() override {
    std::lock_guard lock(app_->mutex_);
    const auto it = app_->windows_.find(label_);
    return it != app_->windows_.end() && it->second.generation == generation_ && it->second.minimized;
  }
  AppResult minimize() override { return call(AppCallKind::Minimize); }
  AppResult unminimize() override { return call(AppCallKind::Unminimize); }
  AppResult show() override { return call(AppCallKind::Show); }
  AppResult hide() override { return call(AppCallKind::Hide); }
  AppResult set_focus() override { return call(AppCallKind::Focus); }
  AppResult post_to_webview(std::function<void(WebViewController&)> task) override {
    // There is no UI thread to queue on: a post that succeeds runs the task at once. Only a
    // failing post is recorded; a successful one shows in what its task does.
    if (auto error = app_->post_failure(label_, generation_)) {
      AppCall call{.kind = AppCallKind::WebViewPost};
      call.window = label_;
      call.error = std::move(error);
      return app_->record(std::move(call), std::nullopt);
    }
    // The controller lives on this stack frame only while the task runs, so the task must not keep
    // a reference to it.
    Controller controller(app_, label_);
    task(controller);
    return {};
  }

 private:
  // Passing the generation lets record fail the call when the label is gone or now names a newer
  // window.
  AppResult call(AppCallKind kind) {
    AppCall call{.kind = kind};
    call.window = label_;
    return app_->record(std::move(call), generation_);
  }

  std::shared_ptr<RecordingApp> app_;
  std::string label_;
  std::uint64_t generation_;
};

// The windows as the pet sees them: the handle's own, addressed by label. Questions read the
// scripted state and are not recorded; changes are recorded as the handle's calls on that label
// and fail with "window closed" when no window has it.
class RecordingApp::PetWindows final : public PetWindowOps {
 public:
  // A plain reference is enough, because the app owns this object through pet_windows_ and it
  // lives exactly as long as the app.
  explicit PetWindows(RecordingApp& app) : app_(app) {}

  // True for any scripted label, whatever its generation.
  bool has_window(std::string_view label) override {
    std::lock_guard lock(app_.mutex_);
    return app_.windows_.contains(label);
  }
  WindowAnswer<bool> is_visible(std::string_view label) override {
    return read(label, [](const WindowState& w) { return w.visible; });
  }
  WindowAnswer<bool> is_minimized(std::string_view label) override {
    return read(label, [](const WindowState& w) { return w.minimized; });
  }
  // There is no desktop to measure, so every screen geometry question fails with the no-screen
  // text.
  WindowAnswer<PhysicalPoint> client_position(std::string_view) override { return no_screen(); }
  WindowAnswer<PhysicalSize> client_size(std::string_view) override { return no_screen(); }
  WindowAnswer<double> scale_factor(std::string_view) override { return no_screen(); }
  WindowAnswer<std::int32_t> work_area_top(std::string_view) override { return no_screen(); }
  WindowAnswer<std::pair<double, double>> cursor_position() override { return no_screen(); }

  AppResult set_position(std::string_view label, PhysicalPoint at) override {
    AppCall call{.kind = AppCallKind::Place};
    call.at = at;
    return change(label, std::move(call));
  }
  AppResult set_size(std::string_view label, PhysicalSize size) override {
    AppCall call{.kind = AppCallKind::Resize};
    call.size = size;
    return change(label, std::move(call));
  }
  AppResult show(std::string_view label) override { return change(label, AppCall{.kind = AppCallKind::Show}); }
  AppResult hide(std::string_view label) override { return change(label, AppCall{.kind = AppCallKind::Hide}); }
  AppResult set_ignore_cursor_events(std::string_view label, bool ignore) override {
    AppCall call{.kind = AppCallKind::ClickThrough};
    call.ignore_cursor = ignore;
    return change(label, std::move(call));
  }
  // The result is dropped, but a failure is still recorded with its error.
  void set_webview_visible(std::string_view label, bool visible) override {
    AppCall call{.kind = AppCallKind::WebViewPut};
    call.visible = visible;
    (void)change(label, std::move(call));
  }
  AppResult emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override {
    AppCall call{.kind = AppCallKind::Emit};
    call.event = std::string(event);
    call.payload = std::string(payload_json);
    return change(label, std::move(call));
  }

 private:
  static std::unexpected<std::string> no_screen() { return std::unexpected(std::string(kNoScreen)); }

  // Questions ignore scripted failures; a missing label gives "window closed".
  WindowAnswer<bool> read(std::string_view label, bool (*field)(const WindowState&)) {
    std::lock_guard lock(app_.mutex_);
    const auto it = app_.windows_.find(label);
    if (it == app_.windows_.end()) return std::unexpected(std::string(kWindowClosed));
    return field(it->second);
  }

  // Generation 0 belongs to no window, so a call on a missing label records as failed.
  AppResult change(std::string_view label, AppCall call) {
    // The lookup and the recording take the lock separately. A window removed or re-added in
    // between still fails, because record checks this generation again.
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(app_.mutex_);
      const auto it = app_.windows_.find(label);
      if (it != app_.windows_.end()) generation = it->second.generation;
    }
    call.window = std::string(label);
    return app_.record(std::move(call), generation);
  }

  RecordingApp& app_;
};

// pet_windows_ needs *this, so it is built in the constructor.
RecordingApp::RecordingApp() : pet_windows_(std::make_unique<PetWindows>(*this)) {}

RecordingApp::~RecordingApp() = default;

PetWindowOps& RecordingApp::pet_windows() { return *pet_windows_; }

// Replaces any entry for the label, resets minimized to its default, and takes a new generation,
// so handles made earlier go stale.
void RecordingApp::add_window(const std::string& label, bool visible) {
  std::lock_guard lock(mutex_);
  windows_[label] = WindowState{.visible = visible, .generation = next_generation_++};
}

// Handles and pet calls on this label fail from now on.
void RecordingApp::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

// An unknown label is ignored.
void RecordingApp::set_window_minimized(const std::string& label, bool minimized) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it != windows_.end()) it->second.minimized = minimized;
}

void RecordingApp::set_tray_present(bool present) {
  std::lock_guard lock(mutex_);
  tray_present_ = present;
}

void RecordingApp::set_picker_answer(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  picker_answer_ = std::move(answer);
}

// Only one scripted error is kept per kind; a later fail replaces its text. It applies to every
// later call of that kind, until clear_failure, unless the call already failed as "window closed".
void RecordingApp::fail(AppCallKind kind, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[kind] = std::move(text);
}

void RecordingApp::clear_failure(AppCallKind kind) {
  std::lock_guard lock(mutex_);
  failures_.erase(kind);
}

// The locks are taken in the same order as in record, observer lock first. Setting an observer
// therefore waits for an observer call in progress to return.
void RecordingApp::set_observer(Observer observer) {
  std::lock_guard observing(observer_mutex_);
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// The gate runs in record before either lock is held for the call. It sees the call before any
// failure is decided, so it may block to stall the caller.
void RecordingApp::set_gate(Observer gate) {
  std::lock_guard lock(mutex_);
  gate_ = std::move(gate);
}

// Returns a copy, so later calls do not change what the test holds.
std::vector<AppCall> RecordingApp::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingApp::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void RecordingApp::keep_calls(bool keep) {
  std::lock_guard lock(mutex_);
  keep_calls_ = keep;
}

// Reads the scripted state by label alone, with no generation check.
bool RecordingApp::window_visible(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

// Empty until an Exit call records without an error; after that, the code of the last such call.
std::optional<int> RecordingApp::exit_requested() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// A broadcast tied to no window, so only a scripted Emit failure can fail it.
AppResult RecordingApp::emit_all(std::string_view event, std::string_view payload_json) {
  AppCall call{.kind = AppCallKind::Emit};
  call.event = std::string(event);
  call.payload = std::string(payload_json);
  return record(std::move(call), std::nullopt);
}

// Builds a new Tray on each call. It is null unless the tray is present and the id is kMainTrayId.
// shared_from_this requires that the app is owned by a shared_ptr.
TrayIconPtr RecordingApp::tray_by_id(std::string_view id) {
  {
    std::lock_guard lock(mutex_);
    if (!tray_present_ || id != kMainTrayId) return nullptr;
  }
  return std::make_shared<Tray>(shared_from_this());
}

// Null for an unknown label; otherwise a handle pinned to the label's current generation.
AppWindowPtr RecordingApp::window(std::string_view label) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    generation = it->second.generation;
  }
  return std::make_shared<Window>(shared_from_this(), std::string(label), generation);
}

void RecordingApp::request_exit(int code) {
  AppCall call{.kind = AppCallKind::Exit};
  call.exit_code = code;
  (void)record(std::move(call), std::nullopt);
}

// The answer is read before record runs the gate, so a gate that changes the answer affects only
// later picks. A failed pick gives nullopt, as does an empty scripted answer.
std::optional<std::string> RecordingApp::pick_folder_blocking(const std::optional<std::string>& title) {
  AppCall call{.kind = AppCallKind::PickFolder};
  call.title = title;
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    answer = picker_answer_;
  }
  if (!record(std::move(call), std::nullopt)) return std::nullopt;
  return answer;
}

AppResult RecordingApp::opener_open_url(const std::string& url) {
  AppCall call{.kind = AppCallKind::OpenUrl};
  call.target = url;
  return record(std::move(call), std::nullopt);
}

AppResult RecordingApp::opener_open_folder(const std::string& folder) {
  AppCall call{.kind = AppCallKind::OpenFolder};
  call.target = folder;
  return record(std::move(call), std::nullopt);
}

AppResult RecordingApp::opener_show_file(const std::string& absolute_path) {
  AppCall call{.kind = AppCallKind::ShowFile};
  call.target = absolute_path;
  return record(std::move(call), std::nullopt);
}

// Checks liveness before the scripted post failure, so a closed window reports "window closed"
// even when a failure is scripted. Nullopt means the post may run.
std::optional<std::string> RecordingApp::post_failure(const std::string& label, std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  if (!window_alive_locked(label, generation)) return std::string(kWindowClosed);
  const auto failure = failures_.find(AppCallKind::WebViewPost);
  if (failure != failures_.end()) return failure->second;
  return std::nullopt;
}

// The caller must hold mutex_. A window counts as alive only if the label exists with the same
// generation.
bool RecordingApp::window_alive_locked(const std::string& label, std::uint64_t generation) const {
  const auto it = windows_.find(label);
  return it != windows_.end() && it->second.generation == generation;
}

// The gate runs first, outside the locks. Under mutex_, a preset error wins, then liveness, then a
// scripted failure. Only a call with no error changes state. The observer runs last, after mutex_
// is released but while the observer lock is held.
AppResult RecordingApp::record(AppCall call, std::optional<std::uint64_t> window_generation) {
  Observer gate;
  {
    std::lock_guard lock(mutex_);
    gate = gate_;
  }
  if (gate) gate(call);
  // The observer lock is taken first and held until the observer returns, so observers see the
  // calls whole and in the order they were recorded.
  std::lock_guard observing(observer_mutex_);
  Observer observer;
  {
    std::lock_guard lock(mutex_);
    if (!call.error && window_generation && !window_alive_locked(call.window, *window_generation)) {
      call.error = std::string(kWindowClosed);
    }
    if (!call.error) {
      const auto failure = failures_.find(call.kind);
      if (failure != failures_.end()) call.error = failure->second;
    }
    if (!call.error) {
      switch (call.kind) {
        case AppCallKind::Show: windows_[call.window].visible = true; break;
        case AppCallKind::Hide: windows_[call.window].visible = false; break;
        case AppCallKind::Minimize: windows_[call.window].minimized = true; break;
        case AppCallKind::Unminimize: windows_[call.window].minimized = false; break;
        case AppCallKind::Exit: exit_code_ = call.exit_code; break;
        default: break;
      }
    }
    // Failed calls are stored too, with their error.
    if (keep_calls_) calls_.push_back(call);
    observer = observer_;
  }
  // mutex_ is free here, so the observer can read calls() or the window state.
  if (observer) observer(call);
  if (call.error) return std::unexpected(*call.error);
  return {};
}

}  // namespace tarvo::launcher
