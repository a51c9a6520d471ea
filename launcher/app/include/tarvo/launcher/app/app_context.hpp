#pragma once
// Who the launcher is and how its pages are served: fixed when the program is built, never read
// from a file. The shell reads it once at start-up; any thread may read it afterwards.

#include <span>
#include <string>
#include <string_view>

namespace tarvo::launcher {

// The identity as constants, for the places that need them before anything is built.
inline constexpr const char* kProductName = "Tarvo Launcher";
inline constexpr const char* kExecutableName = "TarvoLauncher";
inline constexpr const char* kIdentifier = "com.palvenstragames.tarvo.launcher";
inline constexpr const char* kPackageName = "tarvo-launcher";

struct AppContext {
  std::string_view product_name;     // "Tarvo Launcher"; also the package description
  std::string_view executable_name;  // "TarvoLauncher"
  std::string_view version;          // "0.1.23", the build's one version
  std::string_view identifier;       // names the data folder and the single-instance names
  std::string_view package_name;     // "tarvo-launcher"
  std::span<const std::string_view> authors;  // none
  // One line, applied to every page served from the embedded assets. It names no script hash:
  // the pages run only their embedded script files (see assets::script_hashes).
  std::string_view content_security_policy;
  // The labels of the two windows the shell creates, and their pages.
  std::string_view main_window_label;  // "main", page "/index.html"
  std::string_view pet_window_label;   // "pet", page "/pet.html"
  // The self-updater's settings are the self-update record ("updater": endpoints, key and
  // "windows" {"installMode": "passive"}); the shell takes them from there, so they have no
  // second copy here.
};

// The one context of this build.
const AppContext& app_context();

// "Tarvo Launcher 0.1.23": what `TarvoLauncher --version` prints before anything else starts.
std::string version_line();

}  // namespace tarvo::launcher
