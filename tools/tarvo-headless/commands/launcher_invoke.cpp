// The pages' commands inside a driver script: ["invoke", COMMAND, ARGS] calls COMMAND as the
// main window does (a fourth element names another window) and answers its result or refusal,
// so scripts can mix calls with waits for events.
#include "command_calls.hpp"
#include "launcher_ops.hpp"

namespace tarvo::headless {

namespace {

OpResult invoke(LauncherSession& session, const OpArgs& args) {
  const std::string window = args.optional_text(2).value_or(std::string(launcher::kMainWindowLabel));
  CallAnswer answer = call_command(session.commands(), args.text(0), args.json(1), window);
  if (!answer.resolved) return std::unexpected(std::move(answer.text));
  return std::optional<std::string>(std::move(answer.text));
}

const OperationRegistration invoke_op{
    Operation{"invoke", {ArgKind::Text, ArgKind::Json, ArgKind::OptionalText}, invoke, 1}};

}  // namespace

}  // namespace tarvo::headless
