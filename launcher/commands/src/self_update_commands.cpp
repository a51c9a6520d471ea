// The launcher's own update, asked for by the main page at start and on its timer. Both run
// on their pool thread for a whole network round trip (the install for a whole download).
#include "bodies.hpp"
#include "tarvo/launcher/self_update/self_update.hpp"

namespace tarvo::launcher::commands::bodies {

namespace {

// The program's context for one call; a program without the launcher's own update (such as
// tarvo-headless) refuses.
std::expected<SelfUpdateContext, std::string> context(const Invocation& call) {
  if (call.self_update == nullptr || !*call.self_update) {
    return std::unexpected(std::string("The launcher can't update itself here."));
  }
  return (*call.self_update)();
}

}  // namespace

Outcome launcher_check_update(Invocation& call) {
  const auto made = context(call);
  if (!made) return std::unexpected(made.error());
  const auto offered = launcher::launcher_check_update(*made);
  if (!offered) return std::unexpected(offered.error());
  return *offered ? to_json(**offered) : std::string("null");
}

// Normally never answers: a successful install restarts the program in this process.
Outcome launcher_install_update(Invocation& call) {
  const auto made = context(call);
  if (!made) return std::unexpected(made.error());
  if (auto installed = launcher::launcher_install_update(*made); !installed) return std::unexpected(installed.error());
  return std::string("null");
}

}  // namespace tarvo::launcher::commands::bodies
