/*
 * Builds the report.json record as a JSON value and renders it as text. write_report_json
 * assembles the top-level object from a prepared ReportState; helpers turn each run, the game
 * view, its state and the last session into objects, and any absent optional becomes a null value.
 * Because Object is a byte-ordered map, keys come out sorted whatever order they are listed in,
 * and the view's state gets the same ordering by being written and parsed again. last_run_of
 * copies the game's last-run entry out of the launcher's runtime table, and the caller passes that
 * copy in.
 */
#include "report_json.hpp"

#include "launcher_state.hpp"
#include "tarvo/launcher/app/app_context.hpp"
#include "tarvo/core/utf8.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/platform/system.hpp"

namespace tarvo::launcher {

namespace {

using core::json::Value;
using Object = Value::Object;
using Array = Value::Array;

// An empty optional becomes a null value; otherwise the contained value is wrapped as is.
template <class T>
Value optional_value(const std::optional<T>& v) {
  return v ? Value(*v) : Value();
}

// A non-template overload, so it wins over the template for optional<int32_t>; it widens the value
// to int64 before wrapping it.
Value optional_value(const std::optional<std::int32_t>& v) {
  return v ? Value(static_cast<std::int64_t>(*v)) : Value();
}

// A non-template overload for optional<bool>, chosen over the template by exact match.
Value optional_value(const std::optional<bool>& v) { return v ? Value(*v) : Value(); }

// Keeps the input order; an empty vector gives an empty array, not null.
Value text_array(const std::vector<std::string>& texts) {
  Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

// A record written by its field table, read back as a value: the value's objects are
// byte-ordered maps, so the keys come out sorted at every depth.
template <class T>
Value sorted(const T& record) {
  // If the compact text fails to parse, the record becomes null instead of failing the report. For
  // example, a field table that writes {"b":1,"a":2} comes back with "a" first.
  auto value = core::json::parse<Value>(core::json::to_compact(record));
  return value ? std::move(*value) : Value();
}

Value run_value(const RunRecord& run) {
  Array hangs;
  for (const Hang& h : run.hangs) {
    // Only lasted_seconds may be null; the other hang fields are always present.
    hangs.emplace_back(Object{{"afterSeconds", Value(h.after_seconds)},
                              {"at", Value(h.at)},
                              {"busy", Value(h.busy)},
                              {"cpuMs", Value(h.cpu_ms)},
                              {"lastedSeconds", optional_value(h.lasted_seconds)}});
  }
  // pid and window are widened to uint64 so both are written as unsigned numbers.
  return Object{{"buildId", Value(run.build_id)},
                {"captured", Value(run.captured)},
                {"cpuSeconds", optional_value(run.cpu_seconds)},
                {"endedAt", optional_value(run.ended_at)},
                {"exitCode", optional_value(run.exit_code)},
                {"firstWindowMs", optional_value(run.first_window_ms)},
                {"gameId", Value(run.game_id)},
                {"hangs", Value(std::move(hangs))},
                {"id", Value(run.id)},
                {"inFront", optional_value(run.in_front)},
                {"logCopied", Value(run.log_copied)},
                {"peakPrivateMb", optional_value(run.peak_private_mb)},
                {"pid", Value(static_cast<std::uint64_t>(run.pid))},
                {"previousCopy", Value(run.previous_copy)},
                {"seconds", optional_value(run.seconds)},
                {"startedAt", Value(run.started_at)},
                {"version", Value(run.version)},
                {"window", Value(static_cast<std::uint64_t>(run.window))}};
}

// The view's state with the same keys as in the view; a job's progress carries its counters
// only (the job kind is the state's own "job").
Value state_value(const GameState& state) {
  // A state that failed to round-trip is null and is returned unchanged, since the object checks
  // below then do nothing.
  Value value = sorted(state);
  if (Object* object = value.as_object()) {
    if (auto progress = object->find("progress"); progress != object->end()) {
      // "job" is erased only when "progress" exists and is itself an object; a progress of any
      // other type is left as is.
      if (Object* counters = progress->second.as_object()) counters->erase("job");
    }
  }
  return value;
}

// "installed" and "latest" stay null when the view lacks them, so the key is always present.
Value game_value(const std::string& game_id, const GameView& view) {
  Value installed;
  if (view.installed) {
    installed = Object{{"buildId", Value(view.installed->build_id)},
                       {"installedBytes", Value(view.installed->installed_bytes)},
                       {"version", Value(view.installed->version)}};
  }
  Value latest;
  if (view.latest) latest = Object{{"buildId", Value(view.latest->build_id)}, {"version", Value(view.latest->version)}};
  return Object{{"channel", Value(view.channel)},
                {"extraWindows", Value(view.extra_games)},
                {"id", Value(game_id)},
                {"installDir", optional_value(view.install_dir)},
                {"installed", std::move(installed)},
                {"latest", std::move(latest)},
                {"name", Value(view.name)},
                {"state", state_value(view.state)}};
}

Value last_session_value(const std::optional<LastRun>& run) {
  // No last run, such as a game not started since launch, gives null rather than an empty object.
  if (!run) return {};
  return Object{{"endedAt", optional_value(run->ended_at)},
                {"exitCode", optional_value(run->exit_code)},
                {"seconds", optional_value(run->seconds)},
                {"startedAt", Value(run->started_at)}};
}

// Runs are newest first, so capping at five keeps the five newest.
constexpr std::size_t kRunsInRecord = 5;

}  // namespace

std::optional<LastRun> last_run_of(const Launcher& launcher, std::string_view game) {
  // The lookup and the copy both happen inside with(), so the returned optional owns its data and
  // refers to nothing in the table.
  return launcher_state(launcher).runtime.with([&](const RuntimeTable& table) -> std::optional<LastRun> {
    const auto entry = table.find(game);
    if (entry == table.end()) return std::nullopt;
    return entry->second.last_run;
  });
}

core::json::Value write_report_json(const ReportState& state, const std::optional<LastRun>& last_run) {
  // report.json is listed first, then the entries, then the kept dumps; two entries and one dump
  // give four names.
  std::vector<std::string> files{"report.json"};
  files.insert(files.end(), state.entry_names.begin(), state.entry_names.end());
  files.insert(files.end(), state.dump_names.begin(), state.dump_names.end());

  Array runs;
  // Stops at whichever comes first, the run count or the cap.
  for (std::size_t i = 0; i < state.runs.size() && i < kRunsInRecord; ++i) runs.push_back(run_value(state.runs[i]));

  Value boot;
  if (state.boot_marker) boot = Object{{"stage", Value(state.boot_marker->stage)}, {"t", Value(state.boot_marker->t)}};

  // Contact and description are trimmed here, so whitespace-only input becomes an empty string.
  return Object{
      {"answerTo", optional_value(state.answer_to)},
      {"category", Object{{"id", Value(state.category_id)}, {"label", Value(state.category_label)}}},
      {"contact", Value(std::string(core::trim_white_space(state.input.contact)))},
      {"crashFiles",
       Object{{"included", text_array(state.crash_included)},
              {"leftOut", text_array(state.crash_left_out)},
              {"notListed", Value(state.crash_not_listed)}}},
      {"createdAt", Value(state.created_at)},
      {"description", Value(std::string(core::trim_white_space(state.input.description)))},
      {"dumps", Object{{"included", text_array(state.dump_names)}, {"leftOut", text_array(state.left_out_names)}}},
      {"files", text_array(files)},
      {"game", game_value(state.game_id, state.view)},
      {"id", Value(state.id)},
      {"installCheck", state.install_check ? *state.install_check : Value()},
      {"lastBootStage", std::move(boot)},
      {"lastSession", last_session_value(last_run)},
      {"launcher", Object{{"arch", Value("x86_64")},
                          {"flavor", Value("live")},
                          {"os", Value(std::string(platform::os_name()))},
                          {"version", Value(std::string(app_context().version))}}},
      {"runs", Value(std::move(runs))},
  };
}

// Pretty form of the writer, with no final line feed added.
std::string report_json_text(const core::json::Value& record) { return core::json::to_pretty(record); }

}  // namespace tarvo::launcher
