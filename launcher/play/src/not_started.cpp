// log_not_started: one line for each Play that started nothing.
#include "not_started.hpp"

#include <fmt/format.h>

#include "tarvo/core/install.hpp"
#include "tarvo/core/log.hpp"
#include "tarvo/core/manifest.hpp"
#include "tarvo/core/paths.hpp"

namespace tarvo::launcher {

namespace {

namespace fs = std::filesystem;

// Log target for the warning line from both functions.
constexpr std::string_view kTarget = "tarvo_launcher::launcher";

// What stood in the way, for the refusals the page puts in its own words; none for a copy that
// runs.
std::optional<std::string> refusal_text(const PlayOutcome& outcome) {
  // Launched and AlreadyRunning give no text, so log_not_started writes nothing for them. Every
  // other kind gives a reason: for example, RepairNeeded with files 3 reads "3 files of the game
  // need a repair".
  switch (outcome.kind) {
    case PlayOutcome::Kind::Launched:
    case PlayOutcome::Kind::AlreadyRunning:
      return std::nullopt;
    case PlayOutcome::Kind::Busy:
      return "a download of the game is running";
    case PlayOutcome::Kind::NotInstalled:
      return "the game is not installed";
    case PlayOutcome::Kind::UpdateRequired:
      return fmt::format("the update to version {} is required first", outcome.version);
    case PlayOutcome::Kind::Maintenance:
      return fmt::format("the game's servers are under maintenance ({})", outcome.message);
    case PlayOutcome::Kind::RepairNeeded:
      return fmt::format("{} files of the game need a repair", outcome.files);
    case PlayOutcome::Kind::Stuck:
      return fmt::format("a copy of the game is stuck ({} running)", outcome.copies);
  }
  // Reached only for a kind value outside the listed enumerators.
  return std::nullopt;
}

// The program a start got to, else the one the installed manifest names.
std::string program_text(const Launcher& launcher, std::string_view game, const std::optional<fs::path>& program) {
  // A start that got as far as a LaunchPlan passes its executable here, so the manifest is read
  // only for answers given before that point.
  if (program) return program->string();
  const std::optional<fs::path> folder = launcher.installed_folder(game);
  if (!folder) return "none: no install folder";
  const auto manifest = core::read_local_manifest(*folder);
  // A failed read and an empty result both mean there is no usable manifest.
  if (!manifest || !*manifest) return fmt::format("unknown: no installed manifest in {}", folder->string());
  const core::Manifest& build = **manifest;
  const core::ManifestFile* launch = core::find_launch_file(build, build.launch.exe);
  // Uses the path of the manifest's launch file entry. When find_launch_file finds none, the raw
  // launch.exe name is joined to the folder instead.
  return core::join_relative_path(*folder, launch != nullptr ? launch->path : build.launch.exe).string();
}

}  // namespace

void log_not_started(Launcher& launcher, std::string_view game, std::string_view start,
                     const std::expected<PlayOutcome, std::string>& answer, const std::optional<fs::path>& program) {
  std::optional<std::string> why;
  // The error string is the sentence the player was given, and it is logged as it stands.
  if (!answer) {
    why = answer.error();
  } else {
    why = refusal_text(*answer);
  }
  // No reason means a copy is running.
  if (!why) return;
  core::log::warn(kTarget, "{} of {} started nothing: {} (program: {})", start, game, *why,
                  program_text(launcher, game, program));
}

void log_started_nothing(std::string_view game, std::string_view start, std::string_view why, const fs::path& program) {
  core::log::warn(kTarget, "{} of {} started nothing: {} (program: {})", start, game, why, program.string());
}

}  // namespace tarvo::launcher
