// invoke [--config FILE] [--data DIR] [--window LABEL] [--pick PATH] [--wait] COMMAND [JSON]
// [COMMAND [JSON]]...: runs the pages' commands from a terminal, through the same permission
// check and dispatcher as the windows, over a recording application handle. One line per call
// on standard output: "ok " and the compact JSON result, or "err " and the refusal as a JSON
// string. Handle calls go to standard error as JSON lines.
//
// commands: prints the command table, one JSON line per command.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "command_calls.hpp"
#include "commands.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/commands/permissions.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"
#include "tarvo/launcher/commands/table.hpp"
#include "tarvo/launcher/app/paths.hpp"
#include "tarvo/launcher/app/startup_config.hpp"

namespace tarvo::headless {

namespace {

// Usage text shared by the command's registration and every usage error that run_invoke reports.
constexpr std::string_view kInvokeUsage =
    "invoke [--config FILE] [--data DIR] [--window LABEL] [--pick PATH] [--wait] COMMAND [JSON] [COMMAND [JSON]]...";
constexpr std::string_view kCommandsUsage = "commands";

// One planned command call; args_json starts as "{}", so a command not followed by a JSON object
// is called with an empty object.
struct PlannedCall {
  std::string name;
  std::string args_json = "{}";
};

// Each line is flushed as soon as it is written, so a reader sees a call's answer or handle call
// before the next call runs.
void print_line(FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

// Threads the launcher started may still run: the process ends without static destructors.
[[noreturn]] void finish(int status) {
  // Both streams are flushed by hand because _exit skips the stdio buffers, and unflushed output
  // would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

// Options come first and may appear in any order; the first word that does not start with "--"
// begins the command list.
int run_invoke(std::span<const std::string> args) {
  std::optional<std::string> config_file;
  std::optional<std::string> data_dir;
  std::string window(launcher::kMainWindowLabel);
  std::optional<std::string> pick;
  bool wait = false;
  std::vector<PlannedCall> calls;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) break;
    // An option that needs a value but is the last word fails the tests below and is reported as
    // unknown, as is a second --config, --data or --pick; --window may repeat, and the last one
    // wins.
    const bool has_value = i + 1 < args.size();
    if (arg == "--config" && has_value && !config_file) config_file = args[++i];
    else if (arg == "--data" && has_value && !data_dir) data_dir = args[++i];
    else if (arg == "--window" && has_value) window = args[++i];
    else if (arg == "--pick" && has_value && !pick) pick = args[++i];
    else if (arg == "--wait") wait = true;
    else return usage_error(kInvokeUsage, "unknown option '" + arg + "'");
  }
  // A command name, then its JSON object when the next word is one.
  for (; i < args.size(); ++i) {
    // This word is always taken as a command name, even when it looks like JSON, because only the
    // word after a name is tested for an object.
    PlannedCall call{args[i]};
    // The next word counts as the arguments only when its first non-blank character is '{'; an
    // all-blank word is not. For example, "a {"x":1} b" gives a with {"x":1} and b with {}.
    if (i + 1 < args.size() && args[i + 1].find_first_not_of(" \t\r\n") != std::string::npos &&
        args[i + 1][args[i + 1].find_first_not_of(" \t\r\n")] == '{') {
      call.args_json = args[++i];
    }
    calls.push_back(std::move(call));
  }
  // At least one command is required; options alone are a usage error.
  if (calls.empty()) return usage_error(kInvokeUsage, "missing COMMAND");

  // A missing --config passes an empty optional; a failure here ends the run through action_failed
  // before anything starts.
  auto config = launcher::read_launcher_config(config_file);
  if (!config) return action_failed(config.error());
  std::filesystem::path data;
  if (data_dir) {
    data = *data_dir;
  } else {
    // Without --data, TARVO_LAUNCHER_DATA_DIR is handed to resolve_paths when set, otherwise an
    // empty optional.
    const char* env = std::getenv("TARVO_LAUNCHER_DATA_DIR");
    auto paths = launcher::resolve_paths(env ? std::optional<std::string>(env) : std::nullopt);
    if (!paths) return action_failed(paths.error());
    data = paths->data_dir;
  }

  // The handle has both windows visible and a tray, so the commands see the desktop state they
  // expect; --pick sets the folder picker's answer, and no --pick leaves it empty.
  auto app = std::make_shared<launcher::RecordingApp>();
  app->add_window(std::string(launcher::kMainWindowLabel), true);
  app->add_window(std::string(launcher::kPetWindowLabel), true);
  app->set_tray_present(true);
  app->set_picker_answer(pick);
  // Handle calls go to standard error so that standard output holds only the answer lines.
  app->set_observer([](const launcher::AppCall& call) { print_line(stderr, call.json()); });

  auto started = launcher::Launcher::create(app, std::move(*config), data);
  if (!started) return action_failed(started.error());
  // The ticket store lives in tickets.json inside the data folder.
  const auto dispatcher = make_command_layer(*started, data, std::make_shared<launcher::TicketStore>(data / "tickets.json"));

  // One refusal makes the exit status 1, but every later call still runs and prints its line.
  bool all_resolved = true;
  for (PlannedCall& call : calls) {
    const CallAnswer answer = call_command(*dispatcher, std::move(call.name), std::move(call.args_json), window);
    all_resolved = all_resolved && answer.resolved;
    // A refusal is written as a JSON string, which keeps it on one line even if it contains
    // newlines; a result is printed as the compact text it already is.
    print_line(stdout, answer.resolved ? "ok " + answer.text : "err " + core::json::to_compact(answer.text));
  }
  // With --wait, this polls every 50 ms after all answers are printed, until the launcher reports
  // no running job.
  if (wait) {
    while (launcher::any_job_running(**started)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // This ends the process through finish instead of returning, because launcher threads may still
  // be running.
  finish(all_resolved ? 0 : 1);
}

int run_commands(std::span<const std::string> args) {
  // The command takes no arguments; the first extra word is named in the error.
  if (!args.empty()) return usage_error(kCommandsUsage, "unexpected argument '" + args.front() + "'");
  namespace commands = launcher::commands;
  for (const commands::CommandRow& row : commands::command_table()) {
    core::json::Writer w(false);
    w.begin_object();
    w.key("name");
    w.string(row.name);
    w.key("runs");
    // Any value other than Runs::Ui prints as "async".
    w.string(row.runs == commands::Runs::Ui ? "ui" : "async");
    w.key("args");
    w.begin_array();
    for (const commands::ArgSpec& spec : row.args) {
      w.element();
      w.begin_object();
      w.key("key");
      w.string(spec.key);
      w.key("kind");
      w.string(commands::arg_kind_name(spec.kind));
      w.end_object();
    }
    w.end_array();
    w.key("state");
    w.begin_array();
    for (const commands::StateKey key : row.state) {
      w.element();
      w.string(commands::state_key_name(key));
    }
    w.end_array();
    w.key("windows");
    w.begin_array();
    // Window labels come from windows_for looked up by the command's name, not from the row
    // itself.
    for (const std::string_view label : commands::windows_for(row.name)) {
      w.element();
      w.string(label);
    }
    w.end_array();
    w.end_object();
    print_line(stdout, w.take());
  }
  return 0;
}

// Each Registration object registers its command by being constructed.
const Registration invoke_reg{Command{
    "invoke", kInvokeUsage,
    "Runs the pages' named commands in one launcher, as the main window (or --window) calls them, one answer line each.",
    run_invoke}};
const Registration commands_reg{
    Command{"commands", kCommandsUsage, "Prints the table of the pages' named commands, one JSON line each.", run_commands}};

}  // namespace

}  // namespace tarvo::headless
