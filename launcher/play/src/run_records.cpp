#include <cerrno>
#include <system_error>

#include "tarvo/core/error.hpp"
#include "tarvo/core/fsutil.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/launcher/play/runs.hpp"
#include "tarvo/launcher/settings/damaged_file.hpp"

namespace tarvo::core::json {

// Required keys first; in the array form a record needs at least its first seven values and a
// hang all five.
template <>
struct Record<launcher::Hang> {
  static constexpr std::string_view name = "Hang";
  static constexpr auto fields = std::make_tuple(
      field("at", &launcher::Hang::at), field("afterSeconds", &launcher::Hang::after_seconds),
      field("lastedSeconds", &launcher::Hang::lasted_seconds), field("cpuMs", &launcher::Hang::cpu_ms),
      field("busy", &launcher::Hang::busy));
};

template <>
struct Record<launcher::RunRecord> {
  using R = launcher::RunRecord;
  static constexpr std::string_view name = "RunRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("gameId", &R::game_id), field("window", &R::window), field("buildId", &R::build_id),
      field("version", &R::version), field("startedAt", &R::started_at), field("pid", &R::pid),
      field_or_default("previousCopy", &R::previous_copy), field_or_default("firstWindowMs", &R::first_window_ms),
      field_or_default("inFront", &R::in_front), field_or_default("hangs", &R::hangs),
      field_or_default("peakPrivateMb", &R::peak_private_mb), field_or_default("cpuSeconds", &R::cpu_seconds),
      field_or_default("endedAt", &R::ended_at), field_or_default("seconds", &R::seconds),
      field_or_default("exitCode", &R::exit_code), field_or_default("logCopied", &R::log_copied),
      field_or_default("captured", &R::captured));
};

template <>
struct Record<launcher::Store> {
  static constexpr std::string_view name = "Store";
  static constexpr auto fields = std::make_tuple(field_or_default("runs", &launcher::Store::runs));
};

}  // namespace tarvo::core::json

namespace tarvo::launcher {

namespace {
constexpr std::string_view kTarget = "tarvo_launcher::watch";
}  // namespace

std::mutex& run_records_lock() {
  // Never destroyed: watch and exit threads may still record while the process ends.
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

namespace {

// The records of `file`; `damaged` tells a file that is there but could not be used.
std::vector<RunRecord> read_runs(const std::filesystem::path& file, bool& damaged) {
  damaged = false;
  const auto bytes = core::read_whole_file(file, core::kRecordFileLimit, core::LinkRule::Refuse);
  if (!bytes) {
    // Missing is the usual state before the first run; anything else there is named.
    if (const int code = bytes.error().os_error().code; code != ENOENT && code != ENOTDIR) {
      core::log::warn(kTarget, "{} unreadable ({}), starting a new one", core::path_display(file),
                      bytes.error().display());
      damaged = damaged_file_there(file);
    }
    return {};
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto store = core::json::parse<Store>(text);
  if (!store) {
    core::log::warn(kTarget, "{} unreadable ({}), starting a new one", core::path_display(file),
                    store.error().text());
    damaged = true;
    return {};
  }
  return std::move(store->runs);
}

}  // namespace

std::vector<RunRecord> load_runs(const std::filesystem::path& runs_dir) {
  bool damaged = false;
  return read_runs(runs_dir / "runs.json", damaged);
}

std::vector<RunRecord> load_runs_to_replace(const std::filesystem::path& runs_dir) {
  const std::filesystem::path file = runs_dir / "runs.json";
  bool damaged = false;
  auto runs = read_runs(file, damaged);
  // The play history it held stays with the player, aside, rather than under the new list.
  if (damaged) keep_damaged_file(file, kTarget);
  return runs;
}

void save_runs(const std::filesystem::path& runs_dir, const std::vector<RunRecord>& runs) {
  (void)core::create_private_folder(runs_dir);  // the write below reports a folder that could not be made
  Store store;
  store.runs = runs;
  if (auto written = core::write_record_replace(runs_dir / "runs.json", core::json::to_pretty(store),
                                                core::kRecordFileLimit, core::FileAccess::OwnerOnly);
      !written) {
    core::log::warn(kTarget, "runs.json not saved: {}", written.error().display());
  }
}

std::vector<RunRecord> runs_of_game(const std::filesystem::path& runs_dir, std::string_view game_id) {
  std::vector<RunRecord> runs;
  {
    std::lock_guard lock(run_records_lock());
    runs = load_runs(runs_dir);
  }
  std::erase_if(runs, [&](const RunRecord& run) { return run.game_id != game_id; });
  return runs;
}

bool change_run(const std::filesystem::path& runs_dir, std::string_view run_id, const std::function<void(RunRecord&)>& edit) {
  std::lock_guard lock(run_records_lock());
  auto runs = load_runs(runs_dir);
  for (auto& run : runs) {
    if (run.id == run_id) {
      edit(run);
      save_runs(runs_dir, runs);
      return true;
    }
  }
  return false;
}

}  // namespace tarvo::launcher
