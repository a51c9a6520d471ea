#pragma once
// The application handle on Qt: the launcher core reaches the windows, the tray icon, the
// pages and the folder picker through it, from any thread. Work for the desktop runs on the UI
// thread: called there, it runs at once; from another thread, events and the tray's changes are
// posted without waiting, window changes and questions are answered through a future with a
// bounded wait, so a busy UI thread can never hold a core thread for good.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tarvo/launcher/app/app_handle.hpp"

namespace tarvo::launcher::shell {

class QtPetWindows;
class Tray;
class WebWindow;

class QtAppHandle final : public AppHandle, public std::enable_shared_from_this<QtAppHandle> {
 public:
  // Created on the UI thread, before any window.
  QtAppHandle();

  // The shell adds and removes its windows and its tray icon, on the UI thread.
  void add_window(WebWindow* window);
  void remove_window(const std::string& label);
  void set_tray(Tray* tray);

  AppResult emit_all(std::string_view event, std::string_view payload_json) override;
  TrayIconPtr tray_by_id(std::string_view id) override;
  AppWindowPtr window(std::string_view label) override;
  PetWindowOps& pet_windows() override;
  // The same object as pet_windows(), where the shell registers the windows the pet may use (UI
  // thread). Made on the first call of either, once the handle is owned by a shared pointer.
  QtPetWindows& qt_pet_windows();
  void request_exit(int code) override;
  std::optional<std::string> pick_folder_blocking(const std::optional<std::string>& title) override;
  // Opened at `start` (or its nearest existing folder); a folder still to be made is an answer.
  std::optional<std::string> pick_folder_at_blocking(const std::optional<std::string>& title,
                                                     const std::optional<std::string>& start) override;

  struct Registry;

 protected:
  // Qt's desktop services start the desktop's handler with an argument list, never a shell.
  AppResult opener_open_url(const std::string& url) override;
  AppResult opener_open_folder(const std::string& folder) override;
  // The file manager's D-Bus ShowItems, else the parent folder opened.
  AppResult opener_show_file(const std::string& absolute_path) override;

 private:
  std::shared_ptr<Registry> registry_;
  std::once_flag pet_windows_made_;
  QtPetWindows* pet_windows_ = nullptr;
};

}  // namespace tarvo::launcher::shell
