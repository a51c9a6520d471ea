#include "web_window.hpp"

#include <QCloseEvent>
#include <QScreen>
#include <QWebEngineSettings>
#include <QWindow>

#include "schemes.hpp"

namespace tarvo::launcher::shell {

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

// Reached only for a window asked for from the player's click (the page's settings refuse
// scripted ones before the engine makes them); the engine drops a window no page takes.
QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

WebWindow::WebWindow(std::string label, QWebEngineProfile* profile, const Dispatcher& dispatcher,
                     EventHandler on_event)
    : QWebEngineView(static_cast<QWidget*>(nullptr)), label_(std::move(label)), on_event_(std::move(on_event)) {
  auto* page = new AppPage(profile, this);
  // window.open from a script is refused before a window exists, so it returns null at once;
  // a made and dropped window can hold the page's renderer (a debugging client waits on it).
  // Links for the browser go through open_url.
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  setPage(page);
  bridge_ = new Bridge(label_, page, this, dispatcher);
  setContextMenuPolicy(Qt::NoContextMenu);
}

Bridge& WebWindow::bridge() { return *bridge_; }

void WebWindow::open_page(const std::string& page) {
  setUrl(QUrl(QStringLiteral("%1://%2/%3").arg(kAppScheme, kAppHost, QString::fromStdString(page))));
}

void WebWindow::closeEvent(QCloseEvent* event) {
  if (on_event_(*this, WindowEvent::CloseRequested)) {
    event->accept();
  } else {
    event->ignore();
  }
}

// Qt delivers the size and place a hidden window was given when it is first shown, before it
// counts as visible; the window system has not resized or moved anything then.
void WebWindow::resizeEvent(QResizeEvent* event) {
  QWebEngineView::resizeEvent(event);
  if (isVisible()) on_event_(*this, WindowEvent::Resized);
}

void WebWindow::moveEvent(QMoveEvent* event) {
  QWebEngineView::moveEvent(event);
  if (isVisible()) on_event_(*this, WindowEvent::Moved);
}

// Minimising and restoring arrive as a change of the window state; they change the size the
// page can be seen at, so they count as a resize. Only a spontaneous one comes from the window
// manager; the others are the echo of a setWindowState here.
void WebWindow::changeEvent(QEvent* event) {
  QWebEngineView::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (event->spontaneous()) on_reported_state();
  on_event_(*this, WindowEvent::Resized);
  if (shown_or_hidden_) shown_or_hidden_();
}

void WebWindow::minimise() {
  // Minimised already, or on its way there: nothing new goes to the window manager, so no new
  // report is to be waited for.
  if (isMinimized()) return;
  minimise_asked_ = std::chrono::steady_clock::now();
  unminimise_owed_ = false;
  setWindowState(windowState() | Qt::WindowMinimized);
}

void WebWindow::unminimise() {
  if (minimise_asked_) unminimise_owed_ = true;
  setWindowState(windowState() & ~Qt::WindowMinimized);
}

void WebWindow::on_reported_state() {
  if (!isMinimized() || !minimise_asked_) return;
  const bool answer = std::chrono::steady_clock::now() - *minimise_asked_ < kMinimiseAnswerWait;
  const bool owed = answer && unminimise_owed_;
  minimise_asked_.reset();
  unminimise_owed_ = false;
  if (!owed) return;
  // After the event: the state it reports is then the window's own, and the change below is a
  // new request the window manager sees after its iconify.
  QMetaObject::invokeMethod(
      this,
      [this] {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
      },
      Qt::QueuedConnection);
}

void WebWindow::showEvent(QShowEvent* event) {
  QWebEngineView::showEvent(event);
  watch_screen();
  if (shown_or_hidden_) shown_or_hidden_();
}

void WebWindow::hideEvent(QHideEvent* event) {
  QWebEngineView::hideEvent(event);
  if (shown_or_hidden_) shown_or_hidden_();
}

// The native window exists only once the widget is shown; its screen and that screen's pixel
// ratio can change from then on.
void WebWindow::watch_screen() {
  QWindow* handle = windowHandle();
  if (watching_screen_ || handle == nullptr) return;
  watching_screen_ = true;
  auto follow_screen = [this](QScreen* screen) {
    if (screen != nullptr) {
      connect(screen, &QScreen::logicalDotsPerInchChanged, this,
              [this] { on_event_(*this, WindowEvent::ScaleFactorChanged); });
    }
  };
  follow_screen(handle->screen());
  connect(handle, &QWindow::screenChanged, this, [this, follow_screen](QScreen* screen) {
    follow_screen(screen);
    on_event_(*this, WindowEvent::ScaleFactorChanged);
  });
}

}  // namespace tarvo::launcher::shell
