/*
 * An in-memory window system for tests: a list of scripted windows kept under one mutex, which
 * tests fill and edit with put, change, remove and set_foreground while the product's window
 * queries read it. Each query answers from the window whose id matches. bring_to_front and ping
 * also log every id they are asked about, found or not, so raised() and pinged() show what the
 * product tried.
 */
#include "tarvo/testing/fake_window_system.hpp"

#include <algorithm>

namespace tarvo::platform {

// A linear scan that takes no lock itself, so callers must already hold mutex_. It returns the
// first match, and put keeps ids unique.
const FakeWindowSystem::Window* FakeWindowSystem::find(WindowId id) const {
  for (const auto& window : windows_) {
    if (window.id == id) return &window;
  }
  return nullptr;
}

// A window with the same id is replaced in place and keeps its position in the list; otherwise the
// window is appended.
void FakeWindowSystem::put(const Window& window) {
  std::lock_guard lock(mutex_);
  for (auto& existing : windows_) {
    if (existing.id == window.id) {
      existing = window;
      return;
    }
  }
  windows_.push_back(window);
}

// edit runs while mutex_ is held, so it must not call back into this object. The answer is false
// when no window has that id.
bool FakeWindowSystem::change(WindowId id, const std::function<void(Window&)>& edit) {
  std::lock_guard lock(mutex_);
  for (auto& window : windows_) {
    if (window.id == id) {
      edit(window);
      return true;
    }
  }
  return false;
}

void FakeWindowSystem::remove(WindowId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [id](const Window& window) { return window.id == id; });
  // Removing the foreground window leaves no foreground, so foreground_window answers none rather
  // than an id that no longer exists.
  if (foreground_ == id) foreground_.reset();
}

void FakeWindowSystem::set_foreground(std::optional<WindowId> window) {
  std::lock_guard lock(mutex_);
  foreground_ = window;
}

std::vector<WindowId> FakeWindowSystem::raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

std::vector<WindowId> FakeWindowSystem::pinged() const {
  std::lock_guard lock(mutex_);
  return pinged_;
}

std::vector<WindowInfo> FakeWindowSystem::windows_of(ProcessId pid) {
  std::lock_guard lock(mutex_);
  std::vector<WindowInfo> found;
  for (const auto& window : windows_) {
    if (window.pid == pid) found.push_back(WindowInfo{window.id, window.visible, window.owned, window.rect});
  }
  return found;
}

std::optional<WindowId> FakeWindowSystem::foreground_window() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::optional<ProcessId> FakeWindowSystem::window_process(WindowId window) {
  std::lock_guard lock(mutex_);
  const Window* found = find(window);
  if (found == nullptr) return std::nullopt;
  return found->pid;
}

bool FakeWindowSystem::bring_to_front(WindowId window) {
  std::lock_guard lock(mutex_);
  // The id is logged before the lookup, so an attempt on a missing window still shows in raised().
  raised_.push_back(window);
  if (find(window) == nullptr) return false;
  foreground_ = window;
  return true;
}

bool FakeWindowSystem::is_hung(WindowId window) {
  std::lock_guard lock(mutex_);
  const Window* found = find(window);
  return found != nullptr && found->hung;
}

// The timeout is ignored: the answer is the scripted answers_ping, given at once.
bool FakeWindowSystem::ping(WindowId window, std::chrono::milliseconds) {
  std::lock_guard lock(mutex_);
  pinged_.push_back(window);
  const Window* found = find(window);
  return found != nullptr && found->answers_ping;
}

bool FakeWindowSystem::exists(WindowId window) {
  std::lock_guard lock(mutex_);
  return find(window) != nullptr;
}

}  // namespace tarvo::platform
