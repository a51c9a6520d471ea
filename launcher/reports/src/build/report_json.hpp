#pragma once
// report.json, the first member of every problem-report archive: what the report is, which
// launcher made it, what the launcher knew about the game, and which files the archive holds or
// had to leave out. Built by the report builder on its worker thread, once per archive write.

#include <optional>
#include <string>
#include <vector>

#include "../archive/collect.hpp"
#include "tarvo/core/json_value.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/reports/report_flow.hpp"
#include "tarvo/launcher/play/runs.hpp"

namespace tarvo::launcher {

// What the builder prepared for the record; read only.
struct ReportState {
  std::string id;
  std::string created_at;  // UTC RFC 3339
  std::string category_id;
  std::string category_label;
  ReportInput input;  // description and contact are trimmed here
  std::string game_id;
  GameView view;                  // the build's second view of the game
  std::vector<RunRecord> runs;    // the game's records, newest first
  std::optional<BootMarker> boot_marker;
  std::optional<core::json::Value> install_check;  // {"examples": [...], "problems": n}
  std::optional<std::string> answer_to;
  std::vector<std::string> entry_names;
  std::vector<std::string> dump_names;      // the kept dumps, in archive order
  std::vector<std::string> left_out_names;  // dumps not put in
  std::vector<std::string> crash_included;  // crash files that hold their file
  std::vector<std::string> crash_left_out;  // crash files over their budget, a line saying so in their place
  std::uint64_t crash_not_listed = 0;       // crash files past the most a report considers, only counted
};

// The record as a value whose objects are byte-ordered maps at every depth. `last_run` is the
// game's last-run record, copied by the caller under the launcher's runtime lock (none when the
// game has not started since the launcher started). Never fails.
core::json::Value write_report_json(const ReportState& state, const std::optional<LastRun>& last_run);

// The game's last-run record, copied under the launcher's runtime lock and nothing else held.
std::optional<LastRun> last_run_of(const Launcher& launcher, std::string_view game);

// The record's text: the writer's pretty form, no final line feed.
std::string report_json_text(const core::json::Value& record);

}  // namespace tarvo::launcher
