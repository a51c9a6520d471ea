#pragma once
// The bodies of the table's rows, one group per file. Each decodes nothing and looks up
// nothing: the dispatcher hands it its shared objects and arguments. Bodies are thin: they call
// the launcher core and encode its answer.

#include "tarvo/launcher/commands/table.hpp"

namespace tarvo::launcher::commands::bodies {

// The answer when a folder the launcher found has a name that is not UTF-8 text.
inline constexpr std::string_view kFolderNotUtf8 =
    "This folder's name has letters the launcher can't show. Type or choose another folder.";

// Start-up record and short set-up commands (setup_commands.cpp).
Outcome bootstrap(Invocation& call);
Outcome list_drives(Invocation& call);
Outcome complete_setup(Invocation& call);
Outcome open_install_folder(Invocation& call);
Outcome create_desktop_shortcut(Invocation& call);
Outcome open_applications(Invocation& call);

// The pet window's commands (pet_commands.cpp).
Outcome pet_hitbox(Invocation& call);
Outcome pet_dragging(Invocation& call);
Outcome pet_layout(Invocation& call);

// Jobs (job_commands.cpp).
Outcome start_install(Invocation& call);
Outcome start_update(Invocation& call);
Outcome start_repair(Invocation& call);
Outcome pause_job(Invocation& call);
Outcome resume_job(Invocation& call);
Outcome cancel_job(Invocation& call);
Outcome dismiss_error(Invocation& call);
Outcome take_move_note(Invocation& call);
Outcome play(Invocation& call);
Outcome play_another(Invocation& call);
Outcome end_stuck_game(Invocation& call);

// Install folders (install_dir_commands.cpp).
Outcome pick_folder(Invocation& call);
Outcome check_install_dir(Invocation& call);
Outcome suggest_install_dir(Invocation& call);
Outcome choose_install_dir(Invocation& call);
Outcome move_install(Invocation& call);
Outcome uninstall_game(Invocation& call);
Outcome forget_old_copy(Invocation& call);
Outcome move_size(Invocation& call);

// Game content and channels (content_commands.cpp).
Outcome refresh_game(Invocation& call);
Outcome get_news(Invocation& call);
Outcome get_history(Invocation& call);
Outcome qa_builds(Invocation& call);
Outcome qa_switch_estimate(Invocation& call);
Outcome set_pinned_build(Invocation& call);
Outcome set_channel(Invocation& call);
Outcome cancel_channel_switch(Invocation& call);

// Tickets and reports (ticket_commands.cpp).
Outcome report_problem(Invocation& call);
Outcome cancel_report(Invocation& call);
Outcome report_tickets(Invocation& call);
Outcome refresh_tickets(Invocation& call);
Outcome answer_ticket(Invocation& call);
Outcome mark_tickets_seen(Invocation& call);
Outcome reveal_file(Invocation& call);

// Settings, windows and links (settings_window_commands.cpp).
Outcome update_settings(Invocation& call);
Outcome open_logs_folder(Invocation& call);
Outcome open_url(Invocation& call);
Outcome win_minimize(Invocation& call);
Outcome win_close(Invocation& call);
Outcome quit_app(Invocation& call);

// The launcher's own update (self_update_commands.cpp).
Outcome launcher_check_update(Invocation& call);
Outcome launcher_install_update(Invocation& call);

}  // namespace tarvo::launcher::commands::bodies
