#include "xvfb.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tarvo::test {

std::unique_ptr<Xvfb> Xvfb::start(std::string& error) {
  auto& ops = platform::ProcessOps::system();
  platform::SpawnRequest request;
  // The server writes its display number to the descriptor of -displayfd: our pipe, as its
  // standard output.
  // -noreset: the server would otherwise reset when its last client leaves, refusing
  // connections for a moment.
  request.argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"};
  request.null_stdin = true;
  request.null_stderr = true;
  request.pipe_stdout = true;
  request.close_other_fds = true;
  request.own_process_group = true;
  auto server = ops.spawn(request);
  if (!server) {
    error = "Xvfb did not start: " + server.error().text();
    return nullptr;
  }
  std::unique_ptr<Xvfb> xvfb(new Xvfb());
  xvfb->server_ = std::move(*server);

  std::string number;
  for (;;) {
    // Generous: the server is up in well under a second, even on a busy machine.
    pollfd entry{xvfb->server_.stdout_pipe.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, 60'000);
    if (ready < 0 && errno == EINTR) continue;
    char c = 0;
    if (ready <= 0 || ::read(xvfb->server_.stdout_pipe.get(), &c, 1) != 1) {
      error = "Xvfb named no display";
      return nullptr;
    }
    if (c == '\n') break;
    number += c;
  }
  if (number.empty()) {
    error = "Xvfb named no display";
    return nullptr;
  }
  xvfb->display_ = ":" + number;
  return xvfb;
}

Xvfb::~Xvfb() {
  if (!server_.pidfd.ok()) return;
  auto& ops = platform::ProcessOps::system();
  // Asked to end, the server removes its lock file and socket in /tmp; killed, it leaves them,
  // and a later server looking for a free display steps over them. SIGKILL only for a server
  // that has not ended in time.
  (void)::kill(-server_.pid, SIGTERM);
  const auto ended = ops.wait_exit(server_.pidfd.get(), std::chrono::seconds(30), platform::Reap::no);
  if (!ended || !ended->has_value()) (void)ops.kill_group(server_.pid);
  (void)ops.wait_exit(server_.pidfd.get(), std::nullopt, platform::Reap::yes);
}

}  // namespace tarvo::test
