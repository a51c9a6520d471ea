#pragma once
// The command bridge between a window's page and the launcher: the page calls
// window.__TARVO_IPC__.invoke(cmd, args) and gets a promise; the launcher answers through a
// Reply from any thread, and sends events to every window as JSON text (never as script).
// Only the application's own pages are answered, and each window only with what it may call.

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

#include "tarvo/launcher/commands/dispatcher.hpp"

class QWebEnginePage;
class QWidget;

namespace tarvo::launcher::shell {

class Bridge;

// The answer to one call. Copies share the call; the first answer wins and later ones are
// dropped. Any thread may answer; the answer reaches the page through the UI thread.
class Reply {
 public:
  Reply(QPointer<Bridge> bridge, int id);
  // Resolves the page's promise with the value of `json`.
  void resolve(std::string json) const;
  // Rejects the page's promise with `error` as a plain string.
  void reject(std::string error) const;

 private:
  void send(bool ok, std::string text) const;
  struct State;
  std::shared_ptr<State> state_;
};

// The command layer's dispatcher: the table of the pages' commands.
using Dispatcher = commands::Dispatcher;

// The object a page sees through the web channel, one per window.
class Bridge : public QObject {
  Q_OBJECT
 public:
  // Connects `page` to the channel and injects the page-side script. `window` is moved when
  // the page asks to be dragged. The dispatcher outlives the bridge.
  Bridge(std::string label, QWebEnginePage* page, QWidget* window, const Dispatcher& dispatcher);

  const std::string& label() const { return label_; }
  // Sends an event to the page. UI thread only.
  void send_event(const std::string& event, const std::string& payload_json);

  Q_INVOKABLE void invoke(const QString& cmd, const QString& args, int id);

 signals:
  void replied(int id, bool ok, const QString& text);
  void emitted(const QString& event, const QString& payload);

 private:
  bool from_own_origin() const;

  std::string label_;
  QWebEnginePage* page_;
  QWidget* window_;
  const Dispatcher& dispatcher_;
  int next_listener_ = 1;
};

}  // namespace tarvo::launcher::shell
