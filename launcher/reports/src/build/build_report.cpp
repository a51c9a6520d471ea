/*
 * Builds one game's problem report. It finds the game's config and a report id, makes the private
 * reports folder, removes files that killed reports left there, and opens a spool in it.
 * Collection steps then run in a fixed order. Each adds members to the spool through
 * Collected::add and fills fields that later steps or the record read: the WER and diagnostics
 * steps use the exe name the install check sets. The chosen dumps and the ReportState record then
 * go into the archive, which is written a second time without dumps when it comes out too large.
 */
#include "build_report.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "../archive/collect.hpp"
#include "../archive/plain_file.hpp"
#include "../archive/report_zip.hpp"
#include "../archive/temporary_files.hpp"
#include "report_json.hpp"
#include "tarvo/launcher/app/app_context.hpp"
#include "tarvo/core/error.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/views/game_view.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/play/player_log.hpp"
#include "tarvo/launcher/reports/scrub.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/platform/temp_dir.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tarvo_launcher::report";
constexpr std::string_view kFallbackExeName = "Tarvo_Mirandel.exe";
constexpr std::size_t kLauncherLogs = 3;
constexpr std::size_t kRunLogs = 3;
constexpr std::size_t kCaptures = 2;
constexpr std::size_t kInstallCheckExamples = 5;
// Used as the read limit so capture files are read whole, where logs go through read_file_tail.
constexpr std::uint64_t kWholeFile = std::numeric_limits<std::uint64_t>::max();

std::string scrub(std::string_view text) { return scrub_report_text(text); }

// Only the last component of the path goes into the member name, so a launcher log's folder never
// shows in the archive.
std::string name_text(const fs::path& path) { return member_name_part(path.filename().native()); }

// lstat does not follow a link, so a link to a dump is not taken as a plain file and is left out.
bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What the collection gathered before the archive is written. Each member goes to the spool
// as soon as it is made.
struct Collected {
  // Takes the spool over; every member added later is written to it at once rather than held in
  // memory.
  explicit Collected(ReportSpool spool_) : spool(std::move(spool_)) {}
  ReportSpool spool;
  // Once set, add drops every later member, and write_archive fails with this text instead of
  // writing a report that lacks members.
  std::optional<std::string> spool_error;  // the first member that could not be kept
  CrashFiles crash_files;
  std::vector<DumpCandidate> candidates;
  std::optional<BootMarker> boot_marker;
  std::string os_version;
  std::vector<RunRecord> runs;
  std::optional<core::json::Value> install_check;
  std::string exe_name{kFallbackExeName};

  void add(std::string_view name, std::string_view data) {
    if (spool_error) return;
    if (auto kept = spool.add(name, data); !kept) spool_error = kept.error();
  }
};

// Up to five logs from the player-log folder are added; a log that cannot be read is skipped. The
// boot marker is read from Player.log's unscrubbed text, and only from that file.
void add_game_logs(const GameConfig& config, Collected& out) {
  if (!config.player_log) return;
  const auto folder = player_log_dir(*config.player_log);
  if (!folder) return;
  for (const std::string_view name : {"Player.log", "Player-prev.log", "Player-2.log", "Player-3.log", "Player-4.log"}) {
    auto text = read_file_tail(*folder / name);
    if (!text) continue;
    if (name == "Player.log") out.boot_marker = read_boot_marker(*text);
    out.add(fmt::format("game/{}", name), scrub(*text));
  }
}

// A crash root that cannot be checked is logged and skipped; one that checks as unusable is
// skipped silently. Scrubbing each file and adding it is left to collect_crash_files through the
// two callbacks.
void add_crash_files(const GameConfig& config, platform::SystemTime now, Collected& out) {
  if (!config.player_log) return;
  const auto root = game_crash_root(*config.player_log);
  if (!root) return;
  const auto usable = check_crash_root(platform::temp_dir(), *config.player_log);
  if (!usable) core::log::warn(kTarget, "{}", usable.error());
  if (!usable || !*usable) return;
  out.crash_files = collect_crash_files(*root, now, scrub,
                                        [&](std::string_view name, std::string_view data) { out.add(name, data); });
}

// At most kLauncherLogs of the sorted files are looked at. A path without a file name or an
// unreadable log still uses one of those places, because i counts every path looked at.
void add_launcher_logs(const fs::path& logs_dir, Collected& out) {
  const auto newest = sort_paths_by_modified_time(plain_files_in(logs_dir));
  for (std::size_t i = 0; i < newest.size() && i < kLauncherLogs; ++i) {
    if (!newest[i].has_filename()) continue;
    auto text = read_file_tail(newest[i]);
    if (!text) continue;
    out.add("launcher/" + name_text(newest[i]), scrub(*text));
  }
}

// The OS version and the system.txt member both come from one run of the query script, which is
// bounded by kSystemQueryLimitSeconds.
void add_system_summary(const ReportBuildSeams& seams, const core::Clock& clock, Collected& out) {
  const std::string date = report_date_text(static_cast<std::time_t>(clock.now_utc().seconds));
  const std::string output = seams.run_script(system_query_command(), kSystemQueryLimitSeconds);
  out.os_version = pick_os_version(output);
  out.add("system.txt", system_entry_text(date, output));
}

// At most kRunLogs runs with a copied log and kCaptures captured runs are taken, in the order
// runs_of_game gives them.
void add_runs(const fs::path& runs_dir, std::string_view game, Collected& out) {
  out.runs = runs_of_game(runs_dir, game);
  std::size_t logs = 0;
  for (const RunRecord& run : out.runs) {
    if (logs == kRunLogs) break;
    if (!run.log_copied) continue;
    ++logs;  // a copy that cannot be read still counts
    if (auto text = read_file_tail(runs_dir / run.id / "Player.log")) {
      out.add(fmt::format("runs/{}-window{}.log", run.id, run.window), scrub(*text));
    }
  }
  std::size_t captures = 0;
  for (const RunRecord& run : out.runs) {
    if (captures == kCaptures) break;
    if (!run.captured) continue;
    ++captures;
    const fs::path folder = runs_dir / run.id / "capture";
    for (const std::string_view file : {"modules.txt", "capture.json"}) {
      // Capture files are added as read, without scrubbing.
      if (auto bytes = report_detail::read_plain_file(folder / file, kWholeFile)) {
        out.add(fmt::format("captures/{}/{}", run.id, file), *bytes);
      }
    }
    // A capture's dump is not added here; it only becomes a candidate for select_dumps.
    if (is_plain_file(folder / "game.dmp")) {
      out.candidates.push_back(DumpCandidate{fmt::format("captures/{}/game.dmp", run.id), folder / "game.dmp"});
    }
  }
}

// Without an install folder or a readable manifest nothing is set, and exe_name keeps
// kFallbackExeName. "problems" counts every damaged file, while "examples" holds at most
// kInstallCheckExamples of them.
void add_install_check(const Launcher& launcher, std::string_view game, Collected& out) {
  const auto folder = launcher.install_dir(game);
  if (!folder) return;
  auto manifest = core::read_local_manifest(*folder);
  if (!manifest || !manifest->has_value()) return;
  const std::vector<std::string> damaged = core::find_damaged_files(*folder, **manifest);
  core::json::Value::Array examples;
  for (std::size_t i = 0; i < damaged.size() && i < kInstallCheckExamples; ++i) examples.emplace_back(damaged[i]);
  out.install_check = core::json::Value::Object{{"examples", core::json::Value(std::move(examples))},
                                                {"problems", core::json::Value(std::uint64_t{damaged.size()})}};
  const std::string exe = core::utf8_lossy(fs::path((*manifest)->launch.exe).filename().native());
  // An empty launch exe name keeps the earlier name rather than searching WER folders for an empty
  // name.
  if (!exe.empty()) out.exe_name = exe;
}

void add_wer_reports(const ReportBuildSeams& seams, Collected& out) {
  for (WerReport& report : read_wer_reports(wer_report_folders(out.exe_name, seams.wer_roots))) {
    std::string name = fmt::format("wer/{}.txt", report.folder_name);
    // Two roots can hold a folder of one name; the archive cannot hold both.
    if (out.spool.holds(name)) continue;
    out.add(name, scrub(report.text));
    // A report whose name was already taken brings no dumps either, because the continue above
    // skips this loop.
    for (DumpCandidate& dump : report.dumps) out.candidates.push_back(std::move(dump));
  }
}

void add_diagnostics(const ReportBuildSeams& seams, Launcher& launcher, std::string_view game, Collected& out) {
  const GameView view = game_view(launcher, game);
  const std::string install_dir = view.install_dir.value_or("");
  const std::string date = report_date_text(static_cast<std::time_t>(launcher.clock.now_utc().seconds));
  const std::string output =
      seams.run_script(diagnostic_script_command(out.exe_name, install_dir), kDiagnosticScriptLimitSeconds);
  out.add("diagnostics.txt", diagnostics_entry_text(date, out.exe_name, output));
}

// A size that cannot be read counts as 0, which never exceeds kReportArchiveMaxBytes, so it never
// starts the second write.
std::uint64_t file_size_or_zero(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Works for both ReportEntry vectors and the spool's entries; the names keep their order.
template <typename Entries>
std::vector<std::string> names_of(const std::vector<Entries>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const Entries& e : entries) names.push_back(e.name);
  return names;
}

// dump_names is set before the record is made, so report.json lists exactly the dumps of this
// write; on the second write it becomes empty.
std::expected<void, std::string> write_archive(const fs::path& archive, ReportState& state,
                                               const Collected& collected, const std::vector<ReportEntry>& dumps,
                                               const Launcher& launcher) {
  if (collected.spool_error) {
    return std::unexpected(fmt::format("Can't write {}: {}", core::path_display(archive), *collected.spool_error));
  }
  state.dump_names = names_of(dumps);
  const std::string json = report_json_text(write_report_json(state, last_run_of(launcher, state.game_id)));
  auto written = build_report_zip(archive, json, collected.spool, dumps);
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace

std::expected<BuiltReport, std::string> build_problem_report(Launcher& launcher, std::string_view game,
                                                             const ReportInput& input,
                                                             const std::optional<std::string>& answer_to,
                                                             const fs::path& logs_dir, const fs::path& reports_dir,
                                                             const ReportBuildSeams& seams) {
  auto found = find_game_config(launcher.config.games, game);
  if (!found) return std::unexpected(found.error());
  // The config is copied, so later steps do not depend on launcher.config.games staying as it was.
  const GameConfig config = **found;
  const ReportCategory category = report_category(input.category);
  auto id = make_report_id(answer_to, seams.random);
  if (!id) return std::unexpected(id.error());

  // The members wait beside the archive, so the folder is made first.
  if (auto made = core::create_private_folder(reports_dir); !made) {
    return std::unexpected(
        fmt::format("Can't create {}: {}", core::path_display(reports_dir), made.error().os_error().text()));
  }
  // What reports killed part-way left there goes before this one makes its own files.
  remove_killed_report_files(reports_dir, launcher.clock.now_utc());
  // The spool is opened only after the cleanup, so its own fresh file is never among the ones
  // removed.
  auto spool = ReportSpool::create(reports_dir);
  if (!spool) return std::unexpected(fmt::format("Can't write {}: {}", core::path_display(reports_dir), spool.error()));
  Collected collected(std::move(*spool));
  // This one time is the reference for the crash files' age; the record's date and the archive
  // name each read the clock again.
  const platform::SystemTime started = launcher.clock.now_utc();
  add_game_logs(config, collected);
  add_crash_files(config, started, collected);
  add_launcher_logs(logs_dir, collected);
  add_system_summary(seams, launcher.clock, collected);
  add_runs(launcher.runs_dir, game, collected);
  add_install_check(launcher, game, collected);
  add_wer_reports(seams, collected);
  add_diagnostics(seams, launcher, game, collected);
  // The candidates come from the runs and WER steps, so selection must follow both.
  DumpSelection dumps = select_dumps(collected.candidates);

  ReportState state;
  state.id = *id;
  state.category_id = std::string(category.id);
  state.category_label = std::string(category.label);
  state.input = input;
  // The note under the form promises that passwords and login tokens are taken out: what the
  // player types or pastes goes through the rule the logs get, in the record, the upload's
  // fields and the ticket alike.
  state.input.description = scrub_report_text(input.description);
  state.input.contact = scrub_report_text(input.contact);
  state.game_id = std::string(game);
  state.view = game_view(launcher, game);
  state.created_at = core::rfc3339_from_unix(launcher.clock.now_utc().seconds);
  state.runs = std::move(collected.runs);
  state.boot_marker = std::move(collected.boot_marker);
  state.install_check = std::move(collected.install_check);
  state.answer_to = answer_to;
  // The entry names are taken from the spool in the order members were added, which is also their
  // order in the archive.
  state.entry_names = names_of(collected.spool.entries());
  state.left_out_names = std::move(dumps.left_out);
  state.crash_included = std::move(collected.crash_files.included);
  state.crash_left_out = std::move(collected.crash_files.left_out);
  state.crash_not_listed = collected.crash_files.not_listed;

  // The third flag marks an answer to an earlier report in the name. Both writes use this same
  // path, so the second replaces the first.
  const fs::path archive =
      reports_dir / report_archive_name(launcher.clock.now_utc().seconds, *id, answer_to.has_value());
  if (auto written = write_archive(archive, state, collected, dumps.dumps, launcher); !written) {
    return std::unexpected(written.error());
  }
  std::uint64_t bytes = file_size_or_zero(archive);
  // Only dumps are dropped: an archive too large without any dumps is kept as written. The dropped
  // names join left_out_names, so the rewritten record reports them as left out.
  if (bytes > kReportArchiveMaxBytes && !dumps.dumps.empty()) {
    core::log::warn(kTarget, "report {}: {} bytes with dumps, writing it again without them", *id, bytes);
    for (const ReportEntry& dump : dumps.dumps) state.left_out_names.push_back(dump.name);
    dumps.dumps.clear();
    if (auto written = write_archive(archive, state, collected, dumps.dumps, launcher); !written) {
      return std::unexpected(written.error());
    }
    bytes = file_size_or_zero(archive);
  }

  BuiltReport built;
  built.id = *id;
  built.path = core::path_display(archive);
  // The list mirrors the archive's member order: report.json, then the spool entries, then the
  // dumps kept.
  built.files.push_back("report.json");
  for (const std::string& name : state.entry_names) built.files.push_back(name);
  for (const std::string& name : state.dump_names) built.files.push_back(name);
  built.fields = ReportFields{.category = state.category_id,
                              .category_label = state.category_label,
                              .description = std::string(core::trim_white_space(state.input.description)),
                              .contact = std::string(core::trim_white_space(state.input.contact)),
                              .game = std::string(game),
                              .game_version = state.view.installed ? state.view.installed->version : std::string(),
                              .channel = state.view.channel,
                              .launcher_version = std::string(app_context().version),
                              .os_version = std::move(collected.os_version)};
  built.bytes = bytes;
  core::log::info(kTarget, "problem report {}{} saved: {} ({} files, {} bytes)", built.id,
                  answer_to ? " answer" : "", built.path, built.files.size(), bytes);
  return built;
}

std::expected<BuiltReport, std::string> build_problem_report(Launcher& launcher, std::string_view game,
                                                             const ReportInput& input,
                                                             const std::optional<std::string>& answer_to,
                                                             const fs::path& logs_dir, const fs::path& reports_dir) {
  // Default seams give the build its normal script runner, randomness and WER roots.
  return build_problem_report(launcher, game, input, answer_to, logs_dir, reports_dir, ReportBuildSeams{});
}

}  // namespace tarvo::launcher
