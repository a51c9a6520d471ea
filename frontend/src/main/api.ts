// One function per command the main window sends, each with its arguments under their keys.
import { invoke } from "../rail";

const none = (cmd: string) => () => invoke(cmd);
const byGame = (cmd: string) => (gameId: string) => invoke(cmd, { gameId });

export const api = {
  bootstrap: none("bootstrap"),
  refreshGame: byGame("refresh_game"),
  listDrives: none("list_drives"),
  suggestInstallDir: byGame("suggest_install_dir"),
  checkInstallDir: (gameId: string, path: string) => invoke("check_install_dir", { gameId, path }),
  pickFolder: (title?: string | null, start?: string | null) => invoke("pick_folder", { title, start }),
  chooseInstallDir: (gameId: string, path: string, start: boolean) =>
    invoke("choose_install_dir", { gameId, path, start }),
  completeSetup: (startWithWindows: boolean) => invoke("complete_setup", { startWithWindows }),
  startInstall: byGame("start_install"),
  startUpdate: byGame("start_update"),
  startRepair: byGame("start_repair"),
  pauseJob: byGame("pause_job"),
  resumeJob: byGame("resume_job"),
  cancelJob: byGame("cancel_job"),
  dismissError: byGame("dismiss_error"),
  takeMoveNote: byGame("take_move_note"),
  play: byGame("play"),
  playAnother: byGame("play_another"),
  endStuckGame: byGame("end_stuck_game"),
  reportProblem: (gameId: string, input: unknown, sendId: string) => invoke("report_problem", { gameId, input, sendId }),
  cancelReport: (sendId: string) => invoke("cancel_report", { sendId }),
  reportTickets: none("report_tickets"),
  refreshTickets: (force: boolean) => invoke("refresh_tickets", { force }),
  answerTicket: (ticketId: string, text: string, attachLogs: boolean) =>
    invoke("answer_ticket", { ticketId, text, attachLogs }),
  markTicketsSeen: (ids: string[]) => invoke("mark_tickets_seen", { ids }),
  revealFile: (path: string) => invoke("reveal_file", { path }),
  uninstallGame: byGame("uninstall_game"),
  forgetOldCopy: byGame("forget_old_copy"),
  moveSize: byGame("move_size"),
  moveInstall: (gameId: string, path: string) => invoke("move_install", { gameId, path }),
  createDesktopShortcut: none("create_desktop_shortcut"),
  setChannel: (gameId: string, channel: string | null) => invoke("set_channel", { gameId, channel }),
  cancelChannelSwitch: byGame("cancel_channel_switch"),
  qaBuilds: byGame("qa_builds"),
  setPinnedBuild: (gameId: string, buildId: string | null) => invoke("set_pinned_build", { gameId, buildId }),
  qaSwitchEstimate: (gameId: string, buildId: string | null) => invoke("qa_switch_estimate", { gameId, buildId }),
  getHistory: byGame("get_history"),
  getNews: byGame("get_news"),
  openUrl: (url: string) => invoke("open_url", { url }),
  openInstallFolder: byGame("open_install_folder"),
  openLogsFolder: none("open_logs_folder"),
  updateSettings: (patch: Record<string, unknown>) => invoke("update_settings", { patch }),
  winMinimize: none("win_minimize"),
  winClose: none("win_close"),
  launcherCheckUpdate: none("launcher_check_update"),
  launcherInstallUpdate: none("launcher_install_update"),
};

