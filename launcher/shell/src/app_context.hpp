#pragma once
// The application context: who the launcher is, what it shows, and how it updates itself.
// Built once at start-up on a thread of its own, then read-only.

#include <QByteArray>

#include <expected>
#include <map>
#include <string>

namespace tarvo::launcher::shell {

inline constexpr const char* kProductName = "Tarvo Launcher";
inline constexpr const char* kIdentifier = "com.palvenstragames.tarvo.launcher";
inline constexpr const char* kVersion = TARVO_LAUNCHER_VERSION;
// The release channel the launcher's own builds come from.
inline constexpr const char* kReleaseChannel = "live";

struct Asset {
  QByteArray bytes;
  QByteArray mime_type;
};

struct AppContext {
  std::string product_name = kProductName;
  std::string identifier = kIdentifier;
  std::string version = kVersion;
  // The self-updater's settings as JSON (endpoints, key, install mode).
  std::string updater_settings;
  // The embedded pages and their files, keyed by path ("index.html").
  std::map<std::string, Asset> assets;
  // The window and tray icon (PNG).
  QByteArray icon_png;
};

// Builds the context from the embedded files. Error: the name of an embedded file that cannot
// be read. Runs on the context thread, before the application object exists.
std::expected<AppContext, std::string> generated_context();

}  // namespace tarvo::launcher::shell
