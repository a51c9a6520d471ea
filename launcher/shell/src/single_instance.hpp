#pragma once
// One running launcher per user: a later start hands its working folder and arguments to the
// running one over a local socket and ends.

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QLocalServer;

namespace tarvo::launcher::shell {

struct InstanceClaim {
  enum class Kind {
    HandedOver,  // another launcher runs and has been told; this process ends with 0
    Listening,   // this process is the running launcher; `listen_fd` is its socket
    Alone,       // no safe place for the socket: run without a hand-over
  };
  Kind kind = Kind::Alone;
  int listen_fd = -1;
  std::string socket_path;
};

// Finds the running launcher or becomes it. The socket is
// $XDG_RUNTIME_DIR/com.palvenstragames.tarvo.launcher.sock, else the same name in
// /tmp/com.palvenstragames.tarvo.launcher-<uid>, a folder used only when it is ours and 0700.
// A socket nobody answers is stale: it is removed and claimed under a lock file, so of two
// starts only one claims it and the other connects to it. Only a server of our own user is
// handed over to. Called on the main thread before the application object exists.
InstanceClaim claim_single_instance(const std::vector<std::string>& args);

// Serves the claimed socket: each hand-over from a process of the same user calls
// `on_second_instance`; the payload is read and dropped. UI thread.
class InstanceServer : public QObject {
  Q_OBJECT
 public:
  InstanceServer(const InstanceClaim& claim, std::function<void()> on_second_instance, QObject* parent);
  // Stops serving and removes the socket (before the launcher restarts itself).
  void close();

 private:
  void accept_connections();

  QLocalServer* server_;
  std::string socket_path_;
  std::function<void()> on_second_instance_;
};

}  // namespace tarvo::launcher::shell
