#pragma once
// The command layer inside tarvo-headless: the same table, permission check and dispatcher as
// the program's windows use, with the calling thread playing the UI thread.

#include <filesystem>
#include <memory>
#include <string>

#include "tarvo/launcher/commands/dispatcher.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/pet/pet.hpp"
#include "tarvo/testing/recording_app.hpp"
#include "tarvo/launcher/reports/ticket_store.hpp"

namespace tarvo::headless {

// Registers the launcher, the paths of `data_dir` (logs in its "logs"), the ticket store and a
// pet state of its own (it lives until the process ends) with a dispatcher over a pool of its
// own. The launcher's own update is not available.
std::shared_ptr<launcher::commands::Dispatcher> make_command_layer(launcher::LauncherPtr launcher,
                                                                   const std::filesystem::path& data_dir,
                                                                   std::shared_ptr<launcher::TicketStore> tickets);

struct CallAnswer {
  bool resolved = false;
  std::string text;  // JSON of the result, or the refusal sentence
};

// Checks `window`'s permission, dispatches and waits for the answer (an async command's on its
// pool thread).
CallAnswer call_command(const launcher::commands::Dispatcher& dispatcher, std::string name, std::string args_json,
                        std::string window);

}  // namespace tarvo::headless
