// Operations that pace a script: wait EVENT SECONDS, sleep MS.
#include <algorithm>
#include <thread>

#include "launcher_ops.hpp"

namespace tarvo::headless {

namespace {

// Answers "true" if event EVENT arrives within SECONDS, and otherwise fails with "timed out".
OpResult wait(LauncherSession& session, const OpArgs& args) {
  const double seconds = args.number(1);
  // The negated comparison refuses NaN as well as negative numbers.
  if (!(seconds >= 0)) return std::unexpected(std::string("seconds must be 0 or more"));
  // Capping at 1e9 keeps infinity and huge values out of the wait; for example, 1e12 waits 1e9
  // seconds.
  if (!session.wait_event(args.text(0), std::chrono::duration<double>(std::min(seconds, 1e9)))) {
    return std::unexpected(std::string("timed out"));
  }
  return std::optional<std::string>("true");
}

OpResult sleep(LauncherSession& session, const OpArgs& args) {
  // MS is capped at 2^31 milliseconds (about 24.8 days), and the sleep goes through the launcher's
  // clock.
  session.launcher().clock.sleep_for(std::chrono::milliseconds(std::min<std::uint64_t>(args.unsigned_number(0), 1u << 31)));
  return std::nullopt;
}

const OperationRegistration wait_op{Operation{"wait", {ArgKind::Text, ArgKind::Number}, wait}};
const OperationRegistration sleep_op{Operation{"sleep", {ArgKind::Unsigned}, sleep}};

}  // namespace

}  // namespace tarvo::headless
