/*
 * Builds the command layer for tests. The constructor makes the shared objects over the app and a
 * dispatcher over them and the pool. register_all fills in the launcher, paths, ticket store and
 * pet. call checks the window's permission, dispatches, and then blocks until the dispatcher's
 * callback answers.
 */
#include "command_layer.hpp"

#include <future>
#include <ostream>

#include "tarvo/launcher/commands/permissions.hpp"

namespace tarvo::test {

namespace commands = launcher::commands;

void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.resolved ? "ok " : "err ") << answer.text;
}

// The dispatcher takes `shared` and `pool`, which are declared before it and so already exist when
// it is built.
CommandLayer::CommandLayer(launcher::AppHandlePtr app)
    : shared(std::make_shared<commands::SharedObjects>(std::move(app))),
      dispatcher(std::make_shared<commands::Dispatcher>(shared, pool)) {}

void CommandLayer::register_all(launcher::LauncherPtr launcher, const std::filesystem::path& data) {
  tickets = std::make_shared<launcher::TicketStore>(data / "tickets.json");
  shared->set_launcher(std::move(launcher));
  shared->set_paths(launcher::Paths{data, data / "logs"});
  shared->set_tickets(tickets);
  shared->set_pet(&pet);
}

Answer CommandLayer::call(const std::string& name, const std::string& args, const std::string& window) const {
  if (auto refused = commands::permission_refusal(window, name)) return err(*refused);
  // The callback holds a shared copy of the promise, so the promise stays alive wherever and
  // whenever the callback runs.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  const bool known = dispatcher->dispatch(commands::Call{name, args, window}, [promise](bool resolved, std::string text) {
    promise->set_value(Answer{resolved, std::move(text)});
  });
  // For an unknown name, the not-found text is returned without waiting on the future.
  if (!known) return err(commands::command_not_found(name));
  return answer.get();
}

}  // namespace tarvo::test
