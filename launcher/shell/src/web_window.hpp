#pragma once
// A launcher window: a frameless top-level web view showing one embedded page, labelled
// "main" or "pet". Its window events go to one handler.

#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "bridge.hpp"
#include "tarvo/launcher/tray/shell_events.hpp"

class QWebEngineProfile;

namespace tarvo::launcher::shell {

// A page that stays on the launcher's own origin: navigation elsewhere and new windows are
// refused.
class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

class WebWindow : public QWebEngineView {
  Q_OBJECT
 public:
  // Called on the UI thread for every event; for CloseRequested, true lets the close happen.
  using EventHandler = std::function<bool(WebWindow& window, WindowEvent event)>;

  WebWindow(std::string label, QWebEngineProfile* profile, const Dispatcher& dispatcher, EventHandler on_event);

  const std::string& label() const { return label_; }
  Bridge& bridge();
  // Shows "app://localhost/{page}".
  void open_page(const std::string& page);
  // Called on the UI thread whenever the window is shown, hidden, minimised or restored.
  void on_shown_or_hidden(std::function<void()> changed) { shown_or_hidden_ = std::move(changed); }

  // Asks the window manager to minimise the window. It does so in its own time, and a request
  // to map the window that reaches it first is lost there (the window is still mapped, then
  // iconified after all); so until the window manager reports the window minimised, an
  // unminimise() asked for meanwhile is carried out again once that report comes. UI thread.
  void minimise();
  // Takes the minimise away: at once, and again when a minimise still on its way lands later.
  // UI thread.
  void unminimise();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void watch_screen();
  // The window manager reported a change of the window's state.
  void on_reported_state();

  // How long after minimise() a report of the window minimised still counts as its answer: far
  // above what a window manager takes, so only a desktop that never answers reaches it.
  static constexpr std::chrono::seconds kMinimiseAnswerWait{10};

  // When minimise() last asked, while the window manager has not reported the window minimised
  // since.
  std::optional<std::chrono::steady_clock::time_point> minimise_asked_;
  // unminimise() was asked for after that minimise, before its report.
  bool unminimise_owed_ = false;
  std::string label_;
  Bridge* bridge_;
  EventHandler on_event_;
  std::function<void()> shown_or_hidden_;
  bool watching_screen_ = false;
};

}  // namespace tarvo::launcher::shell
