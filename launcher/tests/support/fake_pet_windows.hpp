#pragma once
// Window operations for pet tests: windows by label with scripted answers, a scripted cursor,
// and every question and change written down in order as short lines.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarvo/launcher/app/app_handle.hpp"

namespace tarvo::test {

class FakePetWindows final : public launcher::PetWindowOps {
 public:
  // The scripted state of one labelled window; queries read it and actions update it.
  struct Window {
    bool visible = false;
    bool minimized = false;
    launcher::PhysicalPoint position;
    launcher::PhysicalSize size{1280, 720};
    double scale = 1.0;
    std::optional<std::int32_t> work_area_top = 0;  // none: no screen
    // Make is_visible or client_position fail even though the window exists.
    bool fail_visible = false;
    bool fail_position = false;
  };

  // std::less<> lets string_view labels be looked up without building a string.
  std::map<std::string, Window, std::less<>> windows;
  std::optional<std::pair<double, double>> cursor = std::pair{0.0, 0.0};  // none: the read fails
  // Questions asked ("pet visible", "cursor", …) and changes made ("pet show",
  // "emit pet:cursor [1.0,2.0]", …), each in order.
  std::vector<std::string> questions;
  std::vector<std::string> changes;
  // Called after each question is written down, with its line: the place for a test to change
  // the desktop in the middle of a tick.
  std::function<void(const std::string&)> on_question;

  // Creates a window with default fields when the label is new, or changes only the visibility of
  // an existing one. It returns the window so a test can set further fields.
  Window& add(const std::string& label, bool visible) {
    Window& w = windows[label];
    w.visible = visible;
    return w;
  }
  void clear_logs() {
    questions.clear();
    changes.clear();
  }
  // Payloads of every emit of this event, in order. An emit to a window other than "pet" keeps its
  // " to <label>" suffix in the payload.
  std::vector<std::string> emitted(std::string_view event) const {
    std::vector<std::string> out;
    const std::string prefix = "emit " + std::string(event) + " ";
    for (const std::string& c : changes)
      if (c.starts_with(prefix)) out.push_back(c.substr(prefix.size()));
    return out;
  }

  // Unlike the other queries, has_window is not written to questions.
  bool has_window(std::string_view label) override { return windows.contains(label); }

  launcher::WindowAnswer<bool> is_visible(std::string_view label) override {
    // The question is logged before the lookup, so even a failed query shows up in questions.
    ask(label, "visible");
    Window* w = find(label);
    if (!w || w->fail_visible) return std::unexpected("no answer");
    return w->visible;
  }
  launcher::WindowAnswer<bool> is_minimized(std::string_view label) override {
    ask(label, "minimized");
    if (Window* w = find(label)) return w->minimized;
    return std::unexpected("no window");
  }
  launcher::WindowAnswer<launcher::PhysicalPoint> client_position(std::string_view label) override {
    ask(label, "position");
    Window* w = find(label);
    if (!w || w->fail_position) return std::unexpected("no answer");
    return w->position;
  }
  launcher::WindowAnswer<launcher::PhysicalSize> client_size(std::string_view label) override {
    ask(label, "size");
    if (Window* w = find(label)) return w->size;
    return std::unexpected("no window");
  }
  launcher::WindowAnswer<double> scale_factor(std::string_view label) override {
    ask(label, "scale");
    if (Window* w = find(label)) return w->scale;
    return std::unexpected("no window");
  }
  launcher::WindowAnswer<std::int32_t> work_area_top(std::string_view label) override {
    ask(label, "work area");
    Window* w = find(label);
    if (!w || !w->work_area_top) return std::unexpected("no screen");
    return *w->work_area_top;
  }
  launcher::WindowAnswer<std::pair<double, double>> cursor_position() override {
    // The cursor query has no label, so it is logged as plain "cursor".
    questions.push_back("cursor");
    if (on_question) on_question(questions.back());
    if (!cursor) return std::unexpected("no cursor");
    return *cursor;
  }

  launcher::AppResult set_position(std::string_view label, launcher::PhysicalPoint at) override {
    // Recorded as x,y, e.g. "pet position 10,20".
    change(label, "position " + std::to_string(at.x) + "," + std::to_string(at.y));
    if (Window* w = find(label)) w->position = at;
    return {};
  }
  launcher::AppResult set_size(std::string_view label, launcher::PhysicalSize size) override {
    change(label, "size " + std::to_string(size.width) + "x" + std::to_string(size.height));
    if (Window* w = find(label)) w->size = size;
    return {};
  }
  launcher::AppResult show(std::string_view label) override {
    change(label, "show");
    if (Window* w = find(label)) w->visible = true;
    return {};
  }
  launcher::AppResult hide(std::string_view label) override {
    change(label, "hide");
    if (Window* w = find(label)) w->visible = false;
    return {};
  }
  // Click-through and webview changes are only logged; Window has no field for them.
  launcher::AppResult set_ignore_cursor_events(std::string_view label, bool ignore) override {
    change(label, ignore ? "click-through on" : "click-through off");
    return {};
  }
  void set_webview_visible(std::string_view label, bool visible) override {
    change(label, visible ? "webview on" : "webview off");
  }
  launcher::AppResult emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    // Emits go only to changes, never to questions, so they do not fire on_question.
    changes.push_back("emit " + std::string(event) + " " + std::string(payload) +
                      (label == "pet" ? "" : " to " + std::string(label)));
    return {};
  }

 private:
  // Null for an unknown label, which each caller treats as a missing window.
  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }
  void ask(std::string_view label, std::string_view what) {
    questions.push_back(std::string(label) + " " + std::string(what));
    if (on_question) on_question(questions.back());
  }
  void change(std::string_view label, std::string_view what) {
    changes.push_back(std::string(label) + " " + std::string(what));
  }
};

}  // namespace tarvo::test
