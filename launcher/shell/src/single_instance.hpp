#pragma once
// One running launcher per user: a later start hands its working folder and arguments to the
// running one over a local socket and ends.

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;

namespace tarvo::launcher::shell {

// What a start compares with the running launcher: the configuration it read and the data
// folder it uses. Two starts alike in these show the same launcher.
struct StartSetup {
  std::string config;         // the configuration file, absolute; empty: the built-in one
  std::string config_digest;  // BLAKE3 of the file's bytes in hex; empty for the built-in one
  std::string data_dir;       // the data folder, absolute; empty when none can be resolved
};

// The setup of this start: the configuration path as start-up chose it (`config_path`, none for
// the built-in one) and the data folder that TARVO_LAUNCHER_DATA_DIR (`env_data_dir`) or the
// user's folders give. Main thread, before the hand-over.
StartSetup start_setup(const std::optional<std::string>& config_path, const std::optional<std::string>& env_data_dir);

// How `second` differs from `running`, as a clause for a log line or a sentence: empty when
// alike, else for instance "configuration /b/launcher.json (the running launcher reads
// /a/launcher.json)" and "data folder /b/data (the running launcher uses /a/data)", joined
// by "; ".
std::string setup_difference(const StartSetup& running, const StartSetup& second);

struct InstanceClaim {
  enum class Kind {
    HandedOver,     // another launcher runs and has been told; this process ends with 0
    NotResponding,  // another launcher holds the socket but did not take the hand-over in time
    Listening,      // this process is the running launcher; `listen_fd` is its socket
    Alone,          // no safe place for the socket: run without a hand-over
  };
  Kind kind = Kind::Alone;
  int listen_fd = -1;
  std::string socket_path;
  // HandedOver: how this start's setup differs from the running launcher's; empty when alike
  // (or the running launcher does not tell).
  std::string difference;
};

// The data folder's folder for the socket, where /tmp offers none of the player's own.
inline constexpr const char* kInstanceFolderName = "instance";

// Finds the running launcher or becomes it. The socket is
// $XDG_RUNTIME_DIR/com.palvenstragames.tarvo.launcher.sock, else the same name in
// /tmp/com.palvenstragames.tarvo.launcher-<uid>, a folder used only when it is ours and 0700;
// when another account made that name first, the same name in the data folder's "instance"
// folder (made 0700, used only when it is ours and 0700), so starts on one data folder still
// find each other. A path too long for a socket address is reached through the folder held open.
// A socket nobody answers is stale: it is removed and claimed under a lock file, so of two
// starts only one claims it and the other connects to it. Only a server of our own user is
// handed over to, and it must answer within 5 s (it answers after it has acted, telling how its
// setup differs from `setup`). Called on the main thread before the application object exists.
InstanceClaim claim_single_instance(const std::vector<std::string>& args, const StartSetup& setup);

// Serves the claimed socket: each hand-over from a process of the same user calls
// `on_second_instance`; its working folder and arguments are dropped. When the second start's
// setup differs from `setup` (this launcher's), that is logged as a warning and told to the
// second start in the answer. UI thread.
class InstanceServer : public QObject {
  Q_OBJECT
 public:
  InstanceServer(const InstanceClaim& claim, StartSetup setup, std::function<void()> on_second_instance,
                 QObject* parent);
  // Stops serving and removes the socket (before the launcher restarts itself).
  void close();

 private:
  void accept_connections();

  QLocalServer* server_;
  std::string socket_path_;
  StartSetup setup_;
  std::function<void()> on_second_instance_;
};

}  // namespace tarvo::launcher::shell
