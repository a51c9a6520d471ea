#pragma once
// The command bridge between a window's page and the launcher: the page calls
// window.__TARVO_IPC__.invoke(cmd, args) and gets a promise; the launcher answers through a
// Reply from any thread, and sends events to every window.

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class QWebEnginePage;
class QWidget;

namespace tarvo::launcher::shell {

class Bridge;

// One call from a page.
struct Call {
  std::string name;
  std::string args_json;  // the arguments object as JSON text
  std::string label;      // the calling window
};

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

using CommandHandler = std::function<void(const Call& call, const Reply& reply)>;

// The one dispatch point of every window's calls. Commands register by name; the permission
// check decides per window label. Used on the UI thread only.
class Dispatcher {
 public:
  void add(std::string name, CommandHandler handler);
  // Whether window `label` may call `name` (the built-in listen, unlisten and start_dragging
  // included). Everything is allowed until the command layer sets its table.
  std::function<bool(std::string_view label, std::string_view name)> allowed;
  // Runs the command or rejects with "command {name} not found" or "command {name} not allowed
  // for window {label}".
  void dispatch(const Call& call, const Reply& reply) const;
  // Checks the permission for a built-in; false after rejecting.
  bool check(const Call& call, const Reply& reply) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// The object a page sees through the web channel, one per window.
class Bridge : public QObject {
  Q_OBJECT
 public:
  // Connects `page` to the channel and injects the page-side script. `window` is moved when
  // the page asks to be dragged.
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
