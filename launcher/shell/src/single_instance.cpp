#include "single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app_context.hpp"
#include "tarvo/core/digest.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/json_value.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/app/paths.hpp"
#include "tarvo/platform/fd_io.hpp"
#include "tarvo/platform/private_dir.hpp"
#include "tarvo/platform/unique_fd.hpp"

namespace tarvo::launcher::shell {

namespace {

using platform::UniqueFd;

// A hand-over is small; anything larger is not one of ours.
constexpr qint64 kLargestHandOver = 1 << 20;
constexpr int kHandOverMs = 5000;

// `folder` made when missing, and used only when it is ours and 0700: in a folder where anyone may
// make names (/tmp), someone else may have made it first.
bool own_private_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 07777) == 0700;
}

// Where the socket lives: $XDG_RUNTIME_DIR, else /tmp/<identifier>-<uid>. Any account may make
// that name in /tmp first, and then every second start would find no launcher to hand over to
// and run into the data folder's lock: the data folder, which is the player's alone, holds the
// socket then, in a folder of its own.
std::optional<std::string> socket_folder(const StartSetup& setup) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime);
  const std::string shared = std::string("/tmp/") + kIdentifier + "-" + std::to_string(::getuid());
  if (own_private_folder(shared)) return shared;
  if (setup.data_dir.empty() || !platform::create_private_dir(setup.data_dir)) return std::nullopt;
  const std::string own = (std::filesystem::path(setup.data_dir) / kInstanceFolderName).string();
  if (own_private_folder(own)) return own;
  return std::nullopt;
}

// The socket's address. A path too long for one (sun_path holds 107 bytes, and a data folder
// may lie deep) is reached through `folder`, the socket's folder held open, as
// /proc/self/fd/<n>/<name>, which the kernel walks as it walks any path.
std::optional<sockaddr_un> socket_address(const std::string& path, int folder) {
  sockaddr_un address{};
  std::string reach = path;
  if (reach.size() >= sizeof address.sun_path && folder >= 0) {
    reach = "/proc/self/fd/" + std::to_string(folder) + "/" + std::filesystem::path(path).filename().string();
  }
  if (reach.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, reach.c_str(), reach.size() + 1);
  return address;
}

uid_t peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return static_cast<uid_t>(-1);
  return credentials.uid;
}

std::string hand_over_payload(const std::vector<std::string>& args, const StartSetup& setup) {
  std::string cwd;
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) != nullptr) cwd = buffer;
  std::string text = "{\"cwd\":";
  core::json::append_quoted(text, cwd);
  text += ",\"args\":[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ',';
    core::json::append_quoted(text, args[i]);
  }
  text += "],\"config\":";
  core::json::append_quoted(text, setup.config);
  text += ",\"configDigest\":";
  core::json::append_quoted(text, setup.config_digest);
  text += ",\"dataDir\":";
  core::json::append_quoted(text, setup.data_dir);
  // One line: the running launcher acts on the line feed, answers and closes the connection.
  return text + "}\n";
}

// The setup a hand-over carries; none when it carries none (a launcher of an earlier version).
std::optional<StartSetup> payload_setup(std::string_view line) {
  const auto value = core::json::parse<core::json::Value>(line);
  if (!value) return std::nullopt;
  const auto text = [&](std::string_view key) -> const std::string* {
    const core::json::Value* found = value->find(key);
    return found != nullptr ? found->as_string() : nullptr;
  };
  const std::string* config = text("config");
  const std::string* digest = text("configDigest");
  const std::string* data_dir = text("dataDir");
  if (config == nullptr || digest == nullptr || data_dir == nullptr) return std::nullopt;
  return StartSetup{*config, *digest, *data_dir};
}

enum class Connect { HandedOver, NoServer, Foreign, NotResponding };

// Whether the running launcher's time for the hand-over has run out.
bool timed_out(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

Connect hand_over(const sockaddr_un& address, const std::vector<std::string>& args, const StartSetup& setup,
                  std::string& answer) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return Connect::NoServer;
  // A launcher that is stopped or hung still has its socket: the kernel queues the connection
  // and the payload, and only the answer tells that it acted. Every step is bounded, the
  // connection too (it waits while the queue of a stuck launcher is full).
  const timeval limit{kHandOverMs / 1000, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return timed_out(errno) ? Connect::NotResponding : Connect::NoServer;
  }
  if (peer_uid(fd.get()) != ::getuid()) return Connect::Foreign;
  if (auto sent = platform::write_all(fd.get(), hand_over_payload(args, setup)); !sent) {
    return timed_out(sent.error().code) ? Connect::NotResponding : Connect::NoServer;
  }
  // The running launcher answers once it has acted, and closes the connection: only then is
  // the hand-over done.
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      if (answer.size() < static_cast<std::size_t>(kLargestHandOver)) answer.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    return timed_out(errno) ? Connect::NotResponding : Connect::HandedOver;
  }
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return Connect::HandedOver;
}

// The listening socket's descriptor, handed to QLocalServer later; -1 on failure.
int listen_on(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Owner-only from the moment it exists.
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

StartSetup start_setup(const std::optional<std::string>& config_path, const std::optional<std::string>& env_data_dir) {
  StartSetup setup;
  std::error_code error;
  if (config_path) {
    const std::filesystem::path absolute = std::filesystem::absolute(*config_path, error);
    setup.config = error ? *config_path : absolute.lexically_normal().native();
    // The file was read moments ago; what it holds now is what this start uses.
    if (const auto bytes = core::read_whole_file(*config_path, core::kRecordFileLimit)) {
      const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      setup.config_digest = core::hex_lower(core::blake3(text).bytes);
    }
  }
  if (const auto paths = resolve_paths(env_data_dir)) {
    const std::filesystem::path absolute = std::filesystem::absolute(paths->data_dir, error);
    setup.data_dir = error ? paths->data_dir.native() : absolute.lexically_normal().native();
  }
  return setup;
}

std::string setup_difference(const StartSetup& running, const StartSetup& second) {
  const auto name = [](const std::string& config) {
    return config.empty() ? std::string("the built-in configuration") : "configuration " + config;
  };
  std::string text;
  if (running.config != second.config) {
    text = name(second.config) + " (the running launcher reads " +
           (running.config.empty() ? std::string("the built-in one") : running.config) + ")";
  } else if (running.config_digest != second.config_digest) {
    text = name(second.config) + " (changed since the running launcher read it)";
  }
  if (running.data_dir != second.data_dir) {
    if (!text.empty()) text += "; ";
    text += "data folder " + second.data_dir + " (the running launcher uses " + running.data_dir + ")";
  }
  return text;
}

InstanceClaim claim_single_instance(const std::vector<std::string>& args, const StartSetup& setup) {
  InstanceClaim claim;
  const auto folder = socket_folder(setup);
  if (!folder) return claim;
  claim.socket_path = *folder + "/" + kIdentifier + ".sock";
  // Held while the socket is reached through it; the listening socket outlives it.
  const UniqueFd held(::open(folder->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const auto address = socket_address(claim.socket_path, held.get());
  if (!address) return claim;

  for (int attempt = 0; attempt < 3; ++attempt) {
    switch (hand_over(*address, args, setup, claim.difference)) {
      case Connect::HandedOver:
        claim.kind = InstanceClaim::Kind::HandedOver;
        return claim;
      case Connect::NotResponding:
        claim.kind = InstanceClaim::Kind::NotResponding;
        return claim;
      case Connect::Foreign:
        return claim;
      case Connect::NoServer:
        break;
    }
    // Nobody answers: claim the name, one process at a time.
    const std::string lock_path = claim.socket_path + ".lock";
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.ok() || ::flock(lock.get(), LOCK_EX) != 0) return claim;
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const bool answered =
        probe.ok() && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
    probe.reset();
    if (answered) continue;  // lost the race: hand over to the winner
    ::unlink(claim.socket_path.c_str());
    const int fd = listen_on(*address);
    if (fd < 0) return claim;
    claim.kind = InstanceClaim::Kind::Listening;
    claim.listen_fd = fd;
    return claim;
  }
  return claim;
}

InstanceServer::InstanceServer(const InstanceClaim& claim, StartSetup setup, std::function<void()> on_second_instance,
                               QObject* parent)
    : QObject(parent),
      server_(new QLocalServer(this)),
      socket_path_(claim.socket_path),
      setup_(std::move(setup)),
      on_second_instance_(std::move(on_second_instance)) {
  if (claim.kind != InstanceClaim::Kind::Listening) return;
  if (!server_->listen(static_cast<qintptr>(claim.listen_fd))) return;
  connect(server_, &QLocalServer::newConnection, this, &InstanceServer::accept_connections);
}

void InstanceServer::close() {
  if (!server_->isListening()) return;
  server_->close();
  ::unlink(socket_path_.c_str());
}

void InstanceServer::accept_connections() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (peer_uid(static_cast<int>(socket->socketDescriptor())) != ::getuid()) {
      socket->abort();
      continue;
    }
    // The payload is read to its line feed; a sender that never finishes is cut off.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, &QLocalSocket::abort);
    timer->start(kHandOverMs);
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] {
      received->append(socket->readAll());
      if (received->size() > kLargestHandOver) {
        socket->abort();
        return;
      }
      const qsizetype end = received->indexOf('\n');
      if (end < 0) return;
      on_second_instance_();
      // A second start with another configuration or data folder would show another launcher;
      // it gets this one, and both sides say so.
      std::string difference;
      if (const auto second = payload_setup(std::string_view(received->constData(), static_cast<std::size_t>(end)))) {
        difference = setup_difference(setup_, *second);
      }
      if (!difference.empty()) {
        core::log::warn("tarvo_launcher", "a second start was handed over to this launcher, whose setup it does not use: {}",
                        difference);
      }
      socket->write(QByteArray::fromStdString(difference + "\n"));
      received->clear();
      socket->disconnectFromServer();
    });
  }
}

}  // namespace tarvo::launcher::shell
