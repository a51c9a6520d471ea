/*
 * Exposes one QObject per window to its page over QWebChannel and injects the page-side script
 * before the page's own scripts run. Each invoke from the page is checked for origin and for the
 * window's permissions. It is then answered on the spot for listener ids and window dragging, or
 * handed to the dispatcher. Every answer goes through a Reply, whose shared state lets copies
 * answer from any thread while only the first answer is queued to the UI thread and emitted as
 * replied. Events go the other way as the emitted signal.
 */
#include "bridge.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWidget>
#include <QWindow>
#include <atomic>

#include "schemes.hpp"
#include "tarvo/launcher/commands/permissions.hpp"

namespace tarvo::launcher::shell {

namespace {

// An unreadable resource gives an empty string, which is joined into the script as it is.
QString embedded_text(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Qt's channel client first, then ours; both in the page's own world, before its scripts.
QWebEngineScript bridge_script() {
  QWebEngineScript script;
  script.setName(QStringLiteral("tarvo-bridge"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  // Only the top document gets the channel client and bridge script.
  script.setRunsOnSubFrames(false);
  script.setSourceCode(embedded_text(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n") +
                       embedded_text(QStringLiteral(":/tarvo/bridge.js")));
  return script;
}

}  // namespace

struct Reply::State {
  QPointer<Bridge> bridge;
  int id;
  // exchange makes the check and the set one atomic step, so two threads answering at once still
  // send only once.
  std::atomic<bool> answered{false};
};

Reply::Reply(QPointer<Bridge> bridge, int id) : state_(std::make_shared<State>()) {
  state_->bridge = std::move(bridge);
  state_->id = id;
}

void Reply::resolve(std::string json) const { send(true, std::move(json)); }
void Reply::reject(std::string error) const { send(false, std::move(error)); }

void Reply::send(bool ok, std::string text) const {
  if (state_->answered.exchange(true)) return;
  // The application object outlives every reply; the bridge may not, so it is looked at on the
  // UI thread only.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [state = state_, ok, text = std::move(text)] {
        // The QPointer is null once the bridge is gone; the answer is then dropped.
        if (state->bridge) emit state->bridge->replied(state->id, ok, QString::fromStdString(text));
      },
      Qt::QueuedConnection);
}

Bridge::Bridge(std::string label, QWebEnginePage* page, QWidget* window, const Dispatcher& dispatcher)
    : QObject(page), label_(std::move(label)), page_(page), window_(window), dispatcher_(dispatcher) {
  auto* channel = new QWebChannel(this);
  channel->registerObject(QStringLiteral("tarvo"), this);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  page->scripts().insert(bridge_script());
}

bool Bridge::from_own_origin() const {
  const QUrl url = page_->url();
  return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

void Bridge::invoke(const QString& cmd, const QString& args, int id) {
  // A page of another origin gets no answer at all.
  if (!from_own_origin()) return;
  const std::string name = cmd.toStdString();
  const Reply reply(QPointer<Bridge>(this), id);
  if (auto refused = commands::permission_refusal(label_, name)) return reply.reject(*refused);
  if (name == "listen") {
    // Ids are counted per bridge from 1, so the first listen resolves with the JSON number 1.
    reply.resolve(std::to_string(next_listener_++));
  } else if (name == "unlisten") {
    reply.resolve("null");
  } else if (name == "start_dragging") {
    QWindow* handle = window_->windowHandle();
    // windowHandle is null until the native window exists; the call then resolves without moving
    // anything.
    if (handle != nullptr) handle->startSystemMove();
    reply.resolve("null");
  } else {
    // The callback may run later and on another thread; the copied Reply carries the answer to the
    // UI thread.
    const bool known = dispatcher_.dispatch(commands::Call{name, args.toStdString(), label_},
                                            [reply](bool resolved, std::string text) {
                                              if (resolved) reply.resolve(std::move(text));
                                              else reply.reject(std::move(text));
                                            });
    if (!known) reply.reject(commands::command_not_found(name));
  }
}

void Bridge::send_event(const std::string& event, const std::string& payload_json) {
  emit emitted(QString::fromStdString(event), QString::fromStdString(payload_json));
}

}  // namespace tarvo::launcher::shell
