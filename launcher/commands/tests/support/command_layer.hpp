#pragma once
// The command layer over a real Launcher for tests: the fixture's Launcher, a data folder's
// paths and ticket store, a pet state, the dispatcher over a pool of its own, and calls that
// pass the window's permission check first, as the shell's bridge does, and wait for their
// answer.

#include <memory>
#include <string>

#include "launcher_fixture.hpp"
#include "tarvo/launcher/commands/dispatcher.hpp"
#include "tarvo/launcher/pet/pet.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"

namespace tarvo::test {

struct Answer {
  bool resolved = false;
  std::string text;  // the result's JSON, or the refusal
  bool operator==(const Answer&) const = default;
};

inline Answer ok(std::string json) { return Answer{true, std::move(json)}; }
inline Answer err(std::string text) { return Answer{false, std::move(text)}; }

// Prints an answer as tarvo-headless does, for failure messages.
void PrintTo(const Answer& answer, std::ostream* out);

class CommandLayer {
 public:
  // Over `app` alone: no shared object is registered yet.
  explicit CommandLayer(launcher::AppHandlePtr app);
  // Registers `launcher`, the paths of `data` and its ticket store, and a pet state.
  void register_all(launcher::LauncherPtr launcher, const std::filesystem::path& data);

  // Checks the permission, dispatches, waits for the answer.
  Answer call(const std::string& name, const std::string& args = "{}", const std::string& window = "main") const;

  std::shared_ptr<launcher::commands::SharedObjects> shared;
  std::shared_ptr<launcher::commands::TaskPool> pool = std::make_shared<launcher::commands::TaskPool>();
  std::shared_ptr<launcher::commands::Dispatcher> dispatcher;
  std::shared_ptr<launcher::TicketStore> tickets;
  launcher::PetState pet;
};

}  // namespace tarvo::test
