// Jobs and the install folder: start_install ID, start_update ID, start_repair ID, pause_job ID,
// cancel_job ID, resume_job ID, check_install_dir ID PATH, suggest_install_dir ID,
// choose_install_dir ID PATH START, pick_folder TITLE, list_drives.
#include "launcher_ops.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/install_dir/choose_install_dir.hpp"
#include "tarvo/launcher/jobs/jobs.hpp"

namespace tarvo::headless {

namespace {

using launcher::JobAction;
using launcher::JobKind;

// Turns a void result into an ok answer with no value, and passes a refusal's text through as the
// error.
OpResult started(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return std::nullopt;
}

// The three start operations differ only in the JobKind they pass to start_job.
OpResult start_install(LauncherSession& s, const OpArgs& a) {
  return started(start_job(s.launcher(), a.text(0), JobKind::Install));
}
OpResult start_update(LauncherSession& s, const OpArgs& a) {
  return started(start_job(s.launcher(), a.text(0), JobKind::Update));
}
OpResult start_repair(LauncherSession& s, const OpArgs& a) {
  return started(start_job(s.launcher(), a.text(0), JobKind::Repair));
}
// Resuming goes through resume_job rather than control_job, but it answers the same way.
OpResult resume_job(LauncherSession& s, const OpArgs& a) { return started(resume_job(s.launcher(), a.text(0))); }

OpResult pause_job(LauncherSession& s, const OpArgs& a) {
  // Pause and cancel share control_job and differ only in the JobAction.
  return started(control_job(s.launcher(), a.text(0), JobAction::Pause));
}

OpResult cancel_job(LauncherSession& s, const OpArgs& a) {
  return started(control_job(s.launcher(), a.text(0), JobAction::Cancel));
}

OpResult check_install_dir(LauncherSession& s, const OpArgs& a) {
  // Nothing here can refuse: the check's result is always serialized as an ok answer, so its
  // findings are part of the value.
  return core::json::to_compact(launcher::check_install_dir_blocking(s.launcher(), a.text(0), a.text(1)));
}

OpResult suggest_install_dir(LauncherSession& s, const OpArgs& a) {
  // A refusal to suggest a folder becomes the error; otherwise the answer is the folder as a JSON
  // value.
  auto folder = launcher::suggest_install_dir_blocking(s.launcher(), a.text(0));
  if (!folder) return std::unexpected(folder.error());
  return core::json::to_compact(*folder);
}

OpResult choose_install_dir(LauncherSession& s, const OpArgs& a) {
  // The third argument must be a JSON boolean, because it is read as a Flag and passed to
  // choose_install_dir_blocking.
  auto view = launcher::choose_install_dir_blocking(s.launcher(), a.text(0), a.text(1), a.flag(2));
  if (!view) return std::unexpected(view.error());
  return launcher::game_view_json(*view);
}

OpResult pick_folder(LauncherSession& s, const OpArgs& a) {
  // The title is optional, and JSON null gives an empty one.
  const std::optional<std::string> folder = launcher::pick_folder_blocking(s.launcher(), a.optional_text(0));
  // When no folder comes back, the operation answers ok with no value rather than an error.
  if (!folder) return std::nullopt;
  return core::json::to_compact(*folder);
}

OpResult list_drives(LauncherSession& s, const OpArgs&) {
  // The drives are always serialized as compact JSON; this operation takes no arguments.
  return core::json::to_compact(launcher::enumerate_drives(s.launcher()));
}

// Each entry registers its operation when it is constructed, so a script line is refused unless it
// has exactly the listed argument kinds.
const OperationRegistration ops[] = {
    OperationRegistration{Operation{"start_install", {ArgKind::Text}, start_install}},
    OperationRegistration{Operation{"start_update", {ArgKind::Text}, start_update}},
    OperationRegistration{Operation{"start_repair", {ArgKind::Text}, start_repair}},
    OperationRegistration{Operation{"pause_job", {ArgKind::Text}, pause_job}},
    OperationRegistration{Operation{"cancel_job", {ArgKind::Text}, cancel_job}},
    OperationRegistration{Operation{"resume_job", {ArgKind::Text}, resume_job}},
    OperationRegistration{Operation{"check_install_dir", {ArgKind::Text, ArgKind::Text}, check_install_dir}},
    OperationRegistration{Operation{"suggest_install_dir", {ArgKind::Text}, suggest_install_dir}},
    OperationRegistration{
        Operation{"choose_install_dir", {ArgKind::Text, ArgKind::Text, ArgKind::Flag}, choose_install_dir}},
    OperationRegistration{Operation{"pick_folder", {ArgKind::OptionalText}, pick_folder}},
    OperationRegistration{Operation{"list_drives", {}, list_drives}},
};

}  // namespace

}  // namespace tarvo::headless
