/*
 * A window system read from files in one folder, so that another process can describe windows by
 * writing files. Each process has a file "<pid>.json" holding its window records, and a file
 * "foreground" holds "<pid> <window id>" of the window in front. Every query reads the files
 * afresh and keeps no state but the folder. A lookup by window id scans every process file in
 * ascending pid order and takes the first match. Without a foreground file, kLauncherWindow counts
 * as the window in front and as this process's window.
 */
#include "tarvo/testing/file_window_system.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/testing/file_windows_format.hpp"

namespace tarvo::launcher {

namespace {

// Any read failure answers none, which callers treat as no windows or no foreground.
std::optional<std::string> read_text(const std::filesystem::path& file) {
  auto bytes = core::read_whole_file(file, core::kRecordFileLimit);
  if (!bytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// A missing file, or text that does not parse as FileWindows, yields no windows, the same as a
// process that has none.
std::vector<FileWindow> windows_in(const std::filesystem::path& folder, platform::ProcessId pid) {
  const auto text = read_text(folder / (std::to_string(pid) + ".json"));
  if (!text) return {};
  auto parsed = core::json::parse<FileWindows>(*text);
  if (!parsed) return {};
  return std::move(parsed->windows);
}

// Only a name made wholly of a decimal number followed by ".json" counts. "42.json" gives 42,
// while "42a.json", ".json" and "foreground" give none.
std::optional<platform::ProcessId> pid_of_file_name(std::string_view name) {
  if (!name.ends_with(".json")) return std::nullopt;
  name.remove_suffix(5);
  platform::ProcessId pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return pid;
}

struct Located {
  platform::ProcessId pid = 0;
  FileWindow window;
};

// The process and record of `id`, searched through every process file in name order.
std::optional<Located> locate(const std::filesystem::path& folder, platform::WindowId id) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<platform::ProcessId> pids;
  while (const dirent* entry = ::readdir(dir)) {
    if (auto pid = pid_of_file_name(entry->d_name)) pids.push_back(*pid);
  }
  ::closedir(dir);
  // readdir order is unspecified. Sorting makes a window id listed by two processes resolve to the
  // lowest pid every time.
  std::sort(pids.begin(), pids.end());
  for (const auto pid : pids) {
    for (const auto& window : windows_in(folder, pid)) {
      if (window.id == id) return Located{pid, window};
    }
  }
  return std::nullopt;
}

// "<pid> <window id>" of the foreground file; none when absent or unreadable.
std::optional<std::pair<platform::ProcessId, platform::WindowId>> read_foreground(const std::filesystem::path& folder) {
  const auto text = read_text(folder / "foreground");
  if (!text) return std::nullopt;
  std::string_view rest(*text);
  platform::ProcessId pid = 0;
  platform::WindowId window = 0;
  auto [after_pid, ec1] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  // The pid must be followed by a space: "12 34" gives (12, 34). Text after the window id is not
  // checked, so "12 34\n" also parses.
  if (ec1 != std::errc{} || after_pid == rest.data() + rest.size() || *after_pid != ' ') return std::nullopt;
  auto [after_window, ec2] = std::from_chars(after_pid + 1, rest.data() + rest.size(), window);
  if (ec2 != std::errc{}) return std::nullopt;
  return std::pair{pid, window};
}

}  // namespace

FileWindowSystem::FileWindowSystem(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::vector<platform::WindowInfo> FileWindowSystem::windows_of(platform::ProcessId pid) {
  std::vector<platform::WindowInfo> found;
  for (const auto& window : windows_in(folder_, pid)) {
    found.push_back(platform::WindowInfo{window.id, window.visible, window.owned,
                                         platform::WindowRect{window.rect[0], window.rect[1], window.rect[2], window.rect[3]}});
  }
  return found;
}

std::optional<platform::WindowId> FileWindowSystem::foreground_window() {
  if (auto foreground = read_foreground(folder_)) return foreground->second;
  // A foreground file that exists but does not parse means no window is in front. Only a missing
  // file falls back to the launcher window.
  if (std::filesystem::exists(folder_ / "foreground")) return std::nullopt;
  return kLauncherWindow;
}

std::optional<platform::ProcessId> FileWindowSystem::window_process(platform::WindowId window) {
  // The pid in the foreground file wins, even when no process file lists that window.
  if (auto foreground = read_foreground(folder_); foreground && foreground->second == window) return foreground->first;
  // This matches foreground_window's fallback: with no foreground file, the launcher window
  // belongs to the process running this code.
  if (window == kLauncherWindow && !std::filesystem::exists(folder_ / "foreground")) {
    return static_cast<platform::ProcessId>(::getpid());
  }
  if (auto located = locate(folder_, window)) return located->pid;
  return std::nullopt;
}

bool FileWindowSystem::bring_to_front(platform::WindowId window) {
  const auto located = locate(folder_, window);
  if (!located) return false;
  // Only a window that some process file lists can be raised. Rewriting the foreground file makes
  // later foreground_window and window_process calls see it, and the answer is whether that write
  // succeeded.
  return core::write_file_replace(folder_ / "foreground", std::to_string(located->pid) + " " + std::to_string(window)).has_value();
}

bool FileWindowSystem::is_hung(platform::WindowId window) {
  const auto located = locate(folder_, window);
  return located && located->window.hung;
}

// The timeout is ignored; the answer is the listed answers_ping flag.
bool FileWindowSystem::ping(platform::WindowId window, std::chrono::milliseconds) {
  const auto located = locate(folder_, window);
  return located && located->window.answers_ping;
}

bool FileWindowSystem::exists(platform::WindowId window) { return locate(folder_, window).has_value(); }

}  // namespace tarvo::launcher
