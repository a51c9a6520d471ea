#pragma once
// The launcher's two URL schemes: "app" serves the embedded pages, "tarvo-media" the games'
// pictures and videos.

#include <QWebEngineUrlSchemeHandler>

#include <string>
#include <string_view>

#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/update_check/media.hpp"

namespace tarvo::launcher::shell {

// The pages' origin; nothing else may talk to the launcher.
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppHost = "localhost";

// Declares both schemes to the web engine. Must run before the application object exists.
void register_schemes();

// Serves app://localhost/<key> from the embedded asset table with the content type of the
// key's extension; a page carries `policy` first in its <head> and a fresh style nonce. Any
// other URL, key or method is "not found", with no body. Runs on the UI thread.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AppSchemeHandler(std::string_view policy, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::string policy_;
};

// Answers tarvo-media requests with the launcher core's media handler: a game's cached images.
// Before the set-up step has built the Launcher every request is "not found". Runs on the UI
// thread.
class MediaSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // `launcher` is the shell's own pointer, read at each request.
  MediaSchemeHandler(const LauncherPtr& launcher, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const LauncherPtr& launcher_;
};

}  // namespace tarvo::launcher::shell
