/*
 * Holds the commands the pages may call, one row each. A row names the command, whether it runs on
 * the dispatcher's calling thread (Ui) or is posted to the task pool (Async), its arguments in the
 * order the body reads them, the shared objects it needs, and its body. The dispatcher finds a row
 * by name, and run_row fills only the state the row lists before it decodes the arguments and runs
 * the body.
 */
#include "tarvo/launcher/commands/table.hpp"

#include <algorithm>

#include "bodies.hpp"

namespace tarvo::launcher::commands {

namespace {

using enum Runs;
// The first argument of most rows, so in their bodies call.text(0) is the game id. Without a third
// value, its character limit is ArgSpec's own.
constexpr ArgSpec kGameId{"gameId", ArgKind::Text};
constexpr StateKey kL = StateKey::Launcher;

// Argument order is the index a body reads. For example, choose_install_dir reads text(0) as
// gameId, text(1) as path and flag(2) as start. A third value in a spec sets the limit
// long_text_in checks, so a path of more than kPathChars characters is refused under the key
// "path". Only the launcher, paths and tickets listed in a row's state are handed to its body. Any
// of those left unlisted stays null, and a listed one that is unset refuses the call. Bodies that
// wait on a dialog, a folder walk or the network are marked Async.
std::vector<CommandRow> make_table() {
  namespace b = bodies;
  return {
      // Start-up record and set-up.
      {"bootstrap", Ui, {}, {kL}, b::bootstrap},
      {"list_drives", Ui, {}, {}, b::list_drives},
      {"complete_setup", Ui, {{"startWithWindows", ArgKind::Flag}}, {kL}, b::complete_setup},
      {"open_install_folder", Ui, {kGameId}, {kL}, b::open_install_folder},
      {"create_desktop_shortcut", Ui, {}, {}, b::create_desktop_shortcut},
      {"open_applications", Ui, {}, {}, b::open_applications},
      {"pet_hitbox",
       Ui,
       {{"x", ArgKind::Number}, {"y", ArgKind::Number}, {"w", ArgKind::Number}, {"h", ArgKind::Number}},
       {},
       b::pet_hitbox},
      {"pet_dragging", Ui, {{"on", ArgKind::Flag}}, {}, b::pet_dragging},
      // Jobs and play.
      {"start_install", Ui, {kGameId}, {kL}, b::start_install},
      {"start_update", Ui, {kGameId}, {kL}, b::start_update},
      {"start_repair", Ui, {kGameId}, {kL}, b::start_repair},
      {"pause_job", Ui, {kGameId}, {kL}, b::pause_job},
      {"resume_job", Ui, {kGameId}, {kL}, b::resume_job},
      {"cancel_job", Ui, {kGameId}, {kL}, b::cancel_job},
      {"dismiss_error", Ui, {kGameId}, {kL}, b::dismiss_error},
      {"take_move_note", Ui, {kGameId}, {kL}, b::take_move_note},
      {"play", Async, {kGameId}, {kL}, b::play},
      {"play_another", Async, {kGameId}, {kL}, b::play_another},
      {"end_stuck_game", Async, {kGameId}, {kL}, b::end_stuck_game},
      // Install folders.
      {"pick_folder", Async, {{"title", ArgKind::OptionalText}, {"start", ArgKind::OptionalText}}, {}, b::pick_folder},
      {"check_install_dir", Async, {kGameId, {"path", ArgKind::Text, kPathChars}}, {kL}, b::check_install_dir},
      {"suggest_install_dir", Async, {kGameId}, {kL}, b::suggest_install_dir},
      {"choose_install_dir",
       Async,
       {kGameId, {"path", ArgKind::Text, kPathChars}, {"start", ArgKind::Flag}},
       {kL},
       b::choose_install_dir},
      {"move_install", Async, {kGameId, {"path", ArgKind::Text, kPathChars}}, {kL}, b::move_install},
      {"uninstall_game", Async, {kGameId}, {kL}, b::uninstall_game},
      {"forget_old_copy", Async, {kGameId}, {kL}, b::forget_old_copy},
      {"move_size", Async, {kGameId}, {kL}, b::move_size},
      // Game content, channels and builds.
      {"refresh_game", Async, {kGameId}, {kL}, b::refresh_game},
      {"get_news", Async, {kGameId}, {kL}, b::get_news},
      {"get_history", Async, {kGameId}, {kL}, b::get_history},
      {"qa_builds", Async, {kGameId}, {kL}, b::qa_builds},
      {"qa_switch_estimate", Async, {kGameId, {"buildId", ArgKind::OptionalText}}, {kL}, b::qa_switch_estimate},
      {"set_pinned_build", Async, {kGameId, {"buildId", ArgKind::OptionalText}}, {kL}, b::set_pinned_build},
      {"set_channel", Async, {kGameId, {"channel", ArgKind::OptionalText}}, {kL}, b::set_channel},
      {"cancel_channel_switch", Ui, {kGameId}, {kL}, b::cancel_channel_switch},
      // Reports and tickets.
      {"report_problem",
       Async,
       {kGameId, {"input", ArgKind::ReportInput}, {"sendId", ArgKind::OptionalText}},
       {kL, StateKey::Paths, StateKey::Tickets},
       b::report_problem},
      {"cancel_report", Ui, {{"sendId", ArgKind::Text}}, {StateKey::Tickets}, b::cancel_report},
      {"report_tickets", Async, {}, {StateKey::Tickets}, b::report_tickets},
      {"refresh_tickets", Async, {{"force", ArgKind::Flag}}, {kL, StateKey::Tickets}, b::refresh_tickets},
      {"answer_ticket",
       Async,
       {{"ticketId", ArgKind::Text}, {"text", ArgKind::Text, kMessageChars}, {"attachLogs", ArgKind::Flag}},
       {kL, StateKey::Paths, StateKey::Tickets},
       b::answer_ticket},
      {"mark_tickets_seen", Async, {{"ids", ArgKind::Texts}}, {StateKey::Tickets}, b::mark_tickets_seen},
      // Settings, windows and links.
      {"update_settings", Ui, {{"patch", ArgKind::SettingsPatch}}, {kL}, b::update_settings},
      {"open_logs_folder", Ui, {}, {StateKey::Paths}, b::open_logs_folder},
      {"open_url", Ui, {{"url", ArgKind::Text, kPathChars}}, {}, b::open_url},
      {"reveal_file", Ui, {{"path", ArgKind::Text, kPathChars}}, {}, b::reveal_file},
      {"win_minimize", Ui, {}, {}, b::win_minimize},
      {"win_close", Ui, {}, {kL}, b::win_close},
      {"quit_app", Ui, {}, {}, b::quit_app},
      // The shell's own.
      {"pet_layout", Ui, {}, {}, b::pet_layout},
      {"launcher_check_update", Async, {}, {}, b::launcher_check_update},
      {"launcher_install_update", Async, {}, {}, b::launcher_install_update},
  };
}

}  // namespace

// The table is built on the first call and never freed. The span, and every row pointer that
// find_command hands out, stays valid for the rest of the program, including inside tasks posted
// to the pool.
std::span<const CommandRow> command_table() {
  static const auto* table = new std::vector<CommandRow>(make_table());
  return *table;
}

// A linear search in which the first row with the exact name wins. Null means no such command, and
// dispatch then answers false.
const CommandRow* find_command(std::string_view name) {
  const auto table = command_table();
  const auto it = std::find_if(table.begin(), table.end(), [name](const CommandRow& row) { return row.name == name; });
  return it == table.end() ? nullptr : &*it;
}

// Any value outside the listed kinds gives an empty name.
std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::OptionalText: return "optionalText";
    case ArgKind::Flag: return "flag";
    case ArgKind::Number: return "number";
    case ArgKind::Texts: return "texts";
    case ArgKind::SettingsPatch: return "record SettingsPatch";
    case ArgKind::ReportInput: return "record ReportInput";
  }
  return "";
}

// The name shown in state_not_available. For example, cancel_report without a ticket store is
// answered "state `tickets` not available for command cancel_report".
std::string_view state_key_name(StateKey key) {
  switch (key) {
    case StateKey::Launcher: return "l";
    case StateKey::Paths: return "paths";
    case StateKey::Tickets: return "tickets";
  }
  return "";
}

}  // namespace tarvo::launcher::commands
