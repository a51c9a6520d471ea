#pragma once
// The launcher's two URL schemes: "app" serves the embedded pages, "tarvo-media" the games'
// pictures and videos.

#include <QWebEngineUrlSchemeHandler>

#include "app_context.hpp"

namespace tarvo::launcher::shell {

// The pages' origin; nothing else may talk to the launcher.
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppHost = "localhost";
inline constexpr const char* kMediaScheme = "tarvo-media";

// Declares both schemes to the web engine. Must run before the application object exists.
void register_schemes();

// Serves app://localhost/<path> from the embedded assets; anything else is "not found".
// Runs on the UI thread.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AppSchemeHandler(const AppContext& context, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AppContext& context_;
};

// Answers tarvo-media requests. Until the media handler of the launcher core exists every
// request is "not found".
class MediaSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace tarvo::launcher::shell
