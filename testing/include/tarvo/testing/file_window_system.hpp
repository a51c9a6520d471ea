#pragma once
// A window system read from files, for tests and for anyone who drives the launcher from
// outside without a display. The folder holds one "<pid>.json" per process with windows (the
// records of file_windows_format.hpp) and may hold "foreground" with "<pid> <window id>".
// Without "foreground" the launcher's own process is in front (with the window
// `kLauncherWindow`); bringing a window to the front writes the file. Every call reads the
// files afresh; a file that cannot be read counts as no windows.

#include <filesystem>

#include "tarvo/platform/window_system.hpp"

namespace tarvo::launcher {

class FileWindowSystem final : public platform::WindowSystem {
 public:
  // The window that stands for the launcher's own while no "foreground" file names another.
  static constexpr platform::WindowId kLauncherWindow = 0xFFFF'FFFF'FFFF'FFFFull;

  explicit FileWindowSystem(std::filesystem::path folder);

  std::vector<platform::WindowInfo> windows_of(platform::ProcessId pid) override;
  std::optional<platform::WindowId> foreground_window() override;
  std::optional<platform::ProcessId> window_process(platform::WindowId window) override;
  bool bring_to_front(platform::WindowId window) override;
  bool is_hung(platform::WindowId window) override;
  // Answers at once with the window's "answersPing"; the time-out is not waited.
  bool ping(platform::WindowId window, std::chrono::milliseconds timeout) override;
  bool exists(platform::WindowId window) override;

 private:
  std::filesystem::path folder_;
};

}  // namespace tarvo::launcher
