/*
 * Builds one dispatcher over shared objects and a task pool, neither of which is ever freed.
 * call_command refuses a call before dispatch when the window lacks permission, and otherwise
 * hands the dispatcher a callback that fulfils a promise. The caller then blocks on that promise's
 * future, so every call returns synchronously even when the command itself completes on a pool
 * thread.
 */
#include "command_calls.hpp"

#include <future>

#include "tarvo/launcher/commands/permissions.hpp"

namespace tarvo::headless {

std::shared_ptr<launcher::commands::Dispatcher> make_command_layer(launcher::LauncherPtr launcher,
                                                                   const std::filesystem::path& data_dir,
                                                                   std::shared_ptr<launcher::TicketStore> tickets) {
  namespace commands = launcher::commands;
  // The shared objects take launcher->app before the next line moves the launcher in, so this
  // order must stay.
  auto shared = std::make_shared<commands::SharedObjects>(launcher->app);
  shared->set_launcher(std::move(launcher));
  shared->set_paths(launcher::Paths{data_dir, data_dir / "logs"});
  shared->set_tickets(std::move(tickets));
  // The pet state is never deleted, so it lives until the process ends.
  shared->set_pet(new launcher::PetState());
  // Tasks may still run when the process ends with _exit: the pool is never torn down.
  auto* pool = new std::shared_ptr<commands::TaskPool>(std::make_shared<commands::TaskPool>());
  return std::make_shared<commands::Dispatcher>(std::move(shared), *pool);
}

CallAnswer call_command(const launcher::commands::Dispatcher& dispatcher, std::string name, std::string args_json,
                        std::string window) {
  // A refusal is answered as unresolved with the refusal sentence, and nothing is dispatched.
  if (auto refused = launcher::commands::permission_refusal(window, name)) return CallAnswer{false, *refused};
  auto answer = std::make_shared<std::promise<CallAnswer>>();
  auto future = answer->get_future();
  // The name is copied because it is moved into the Call below.
  const std::string command = name;
  const bool known = dispatcher.dispatch(
      launcher::commands::Call{std::move(name), std::move(args_json), std::move(window)},
      [answer](bool resolved, std::string text) { answer->set_value(CallAnswer{resolved, std::move(text)}); });
  // When dispatch returns false the name is unknown, and the answer is the not-found text without
  // waiting on the future.
  if (!known) return CallAnswer{false, launcher::commands::command_not_found(command)};
  return future.get();
}

}  // namespace tarvo::headless
