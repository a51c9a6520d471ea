// prepare_launch: everything that must hold before the game starts, in the order the player is
// told about it.
#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "launcher_state.hpp"
#include "was_open.hpp"
#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/core/paths.hpp"
#include "tarvo/launcher/app/launcher.hpp"
#include "tarvo/launcher/install_dir/install_dir.hpp"
#include "tarvo/launcher/play/play.hpp"
#include "tarvo/launcher/update_check/update_check.hpp"

namespace tarvo::launcher {

namespace {

constexpr std::string_view kTarget = "tarvo_launcher::launcher";

// What the last check left, copied out under one hold of the runtime lock.
struct CheckFacts {
  std::optional<core::ChannelDoc> target_doc;
  std::optional<InstalledBuild> installed;
  std::optional<UserError> check_error;
  std::optional<std::uint64_t> download_bytes;
};

// The files of `build` in `folder` that others could have changed while they were open to them
// (the file, or a folder on its way, among `open`) and that are no longer as the commit left them:
// after a write, only the file's owner can set its last-write time back. A file without a stamp
// counts as changed.
std::size_t changed_while_open(const std::filesystem::path& folder, const core::Manifest& build,
                               const std::vector<std::string>& open) {
  if (open.empty()) return 0;
  const std::set<std::string_view> opened(open.begin(), open.end());
  const auto was_open = [&](std::string_view relative) {
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1)) {
      if (opened.contains(relative.substr(0, slash))) return true;
    }
    return opened.contains(relative);
  };
  const auto state = core::read_install_state(folder);
  std::size_t changed = 0;
  for (const core::ManifestFile& file : build.files) {
    if (!was_open(file.path)) continue;
    const auto now = core::read_file_stamp(core::join_relative_path(folder, file.path));
    const bool same = state && *state && (*state)->stamps.contains(file.path) && now &&
                      *now == (*state)->stamps.at(file.path);
    if (!same) {
      core::log::warn(kTarget, "{} was open to other people and changed since the install", file.path);
      ++changed;
    }
  }
  return changed;
}

}  // namespace

std::expected<LaunchDecision, std::string> prepare_launch(Launcher& launcher, std::string_view game) {
  const bool busy = launcher_state(launcher).runtime.with([&](const RuntimeTable& table) {
    const auto it = table.find(game);
    return it != table.end() && it->second.job.has_value();
  });
  if (busy) return PlayOutcome::of(PlayOutcome::Kind::Busy);

  check_updates(launcher, game);

  // During a move that has not committed, the game is still played from its old folder.
  const std::optional<std::filesystem::path> folder = launcher.installed_folder(game);
  if (!folder) return std::unexpected(std::string("not installed"));

  const auto facts = launcher_state(launcher).runtime.with([&](const RuntimeTable& table) -> std::optional<CheckFacts> {
    const auto it = table.find(game);
    if (it == table.end()) return std::nullopt;
    const GameRuntime& record = it->second;
    return CheckFacts{record.target_doc, record.installed, record.check_error, record.download_bytes};
  });
  if (!facts) return std::unexpected(std::string("unknown game"));
  if (!facts->installed) return PlayOutcome::of(PlayOutcome::Kind::NotInstalled);

  if (!facts->target_doc) {
    if (facts->check_error && facts->check_error->offline) {
      core::log::warn(kTarget, "host unreachable, launching the installed build");
    } else if (facts->check_error) {
      return std::unexpected(facts->check_error->message);
    }
  } else {
    const core::ChannelDoc& doc = *facts->target_doc;
    if (doc.maintenance) return PlayOutcome::maintenance(doc.maintenance->message, doc.maintenance->ends_at);
    if (doc.build.build_id != facts->installed->build_id && doc.required) {
      return PlayOutcome::update_required(doc.build.version, facts->download_bytes.value_or(doc.build.stored_size));
    }
  }

  // The manifest is validated as it is read, so its launch path has passed the path rules
  // before it is joined onto the folder.
  const auto manifest = core::read_local_manifest(*folder);
  if (!manifest) return std::unexpected(manifest.error().display());
  if (!*manifest) return std::unexpected(std::string("The install is damaged; run Verify & repair."));

  const core::Manifest& m = **manifest;
  // On disk the file has the spelling of its manifest entry, which may differ in case from the
  // launch path.
  const core::ManifestFile* launch_file = core::find_launch_file(m, m.launch.exe);
  const std::string launch_path = launch_file != nullptr ? launch_file->path : m.launch.exe;

  // The judgement below and the quick file check read each entry of the build once between
  // them, which a large game on a drive behind FUSE feels at every Play: the judgement looks
  // first, what it refuses kept for later, and the check answers from what its listings showed
  // (the build's files lead its paths, in manifest order), looking itself only where the
  // judgement saw nothing. The player is still told of a file missing or of the wrong size first.
  auto judged = open_program_to_run(*folder, launch_path, build_paths(m), false);
  using Seen = std::span<const std::optional<core::SeenFile>>;
  const std::vector<std::string> damaged =
      core::find_damaged_files(*folder, m, judged ? Seen(judged->seen_files) : Seen());
  if (!damaged.empty()) {
    core::log::warn(kTarget, "{} files missing or wrong size, e.g. {}", damaged.size(), damaged.front());
    return PlayOutcome::repair_needed(damaged.size());
  }

  LaunchPlan plan;
  plan.build_id = facts->installed->build_id;
  plan.version = facts->installed->version;
  plan.executable = core::join_relative_path(*folder, launch_path);

  // Another account that could change the way to the game's folder, the program, or anything of
  // the build the program runs or loads next (a link of the player's leading elsewhere included),
  // or anything else under the folder a loader or interpreter finds (a library beside the build's,
  // the game's own cache, another name of its own code), would have it run as the player. What the player left open to others runs only while it is
  // the file the install wrote (a write since changed its time), else a repair puts it back, and
  // nothing changes meanwhile, so every Play says so until then; what is still as installed is
  // closed, as the jobs close it, and looked at once more. What runs is the file judged, in the
  // folder judged, both held from the judgement to the start.
  // Where the drive keeps no modes and others are shut out above, the mount decides: nothing is
  // closed, and what is open is checked at every start.
  const auto not_as_installed = [&](const ProgramToRun& run) {
    std::vector<std::string> open = run.open;
    open.insert(open.end(), run.left_open.begin(), run.left_open.end());
    return changed_while_open(*folder, m, open);
  };
  if (!judged) return std::unexpected(std::move(judged.error()));
  // Closing takes back no descriptor another account opened while a file was open to it, and a
  // write through one may come at any time: what was open is noted in the install's state before
  // it is closed, and stays noted until it was found held for writing by nobody and as the build
  // has it, at this start or a later one; the next update or repair rebuilds it as a new file.
  std::vector<std::string> opened = files_open_to_others(m, judged->open);
  // A drive with no room for the note (or a folder another process holds) still has this start
  // look at each of them itself.
  (void)change_was_open(*folder, opened, {});
  if (const std::size_t changed = not_as_installed(*judged); changed > 0) return PlayOutcome::repair_needed(changed);
  // A folder that only hands its new entries to others had nothing changed by them: it is closed,
  // and nothing in it is checked for it.
  if (!judged->open.empty() || !judged->handing_out.empty()) {
    judged = open_program_to_run(*folder, launch_path, build_paths(m), true);
    if (!judged) return std::unexpected(std::move(judged.error()));
    if (const std::size_t changed = not_as_installed(*judged); changed > 0) return PlayOutcome::repair_needed(changed);
  }
  if (const auto state = core::read_install_state(*folder); state && *state) {
    opened.insert(opened.end(), (*state)->was_open.begin(), (*state)->was_open.end());
  }
  std::ranges::sort(opened);
  opened.erase(std::unique(opened.begin(), opened.end()), opened.end());
  const WasOpenCheck held = check_was_open(*folder, judged->folder.get(), m, opened);
  if (held.refusal) return std::unexpected(*held.refusal);
  if (held.changed > 0) return PlayOutcome::repair_needed(held.changed);
  // Only a note that stays wrongly costs a look at the next start.
  (void)change_was_open(*folder, {}, held.verified);
  plan.program = std::move(judged->program);
  plan.program_folder = std::move(judged->program_folder);
  plan.folder = std::move(judged->folder);
  plan.working_dir = *folder;
  plan.manifest_args = m.launch.args;
  plan.launcher_args = {"-tarvoLauncher", "-tarvoBuild", plan.build_id, "-tarvoChannel", launcher.channel(game)};
  return plan;
}

}  // namespace tarvo::launcher
