// The api table against the command table the fake back-end (and the launcher) answers: each
// entry sends its command with exactly its argument keys, in order.
import { afterEach, expect, it } from "vitest";
import { api } from "./api";
import commands from "../../e2e/fake/commands.json";

// Entry, command, argument keys.
const expected: [string, string, string[]][] = [
  ["bootstrap", "bootstrap", []],
  ["refreshGame", "refresh_game", ["gameId"]],
  ["listDrives", "list_drives", []],
  ["suggestInstallDir", "suggest_install_dir", ["gameId"]],
  ["checkInstallDir", "check_install_dir", ["gameId", "path"]],
  ["pickFolder", "pick_folder", ["title", "start"]],
  ["chooseInstallDir", "choose_install_dir", ["gameId", "path", "start"]],
  ["completeSetup", "complete_setup", ["startWithWindows"]],
  ["startInstall", "start_install", ["gameId"]],
  ["startUpdate", "start_update", ["gameId"]],
  ["startRepair", "start_repair", ["gameId"]],
  ["pauseJob", "pause_job", ["gameId"]],
  ["resumeJob", "resume_job", ["gameId"]],
  ["cancelJob", "cancel_job", ["gameId"]],
  ["dismissError", "dismiss_error", ["gameId"]],
  ["takeMoveNote", "take_move_note", ["gameId"]],
  ["play", "play", ["gameId"]],
  ["playAnother", "play_another", ["gameId"]],
  ["endStuckGame", "end_stuck_game", ["gameId"]],
  ["reportProblem", "report_problem", ["gameId", "input", "sendId"]],
  ["cancelReport", "cancel_report", ["sendId"]],
  ["reportTickets", "report_tickets", []],
  ["refreshTickets", "refresh_tickets", ["force"]],
  ["answerTicket", "answer_ticket", ["ticketId", "text", "attachLogs"]],
  ["markTicketsSeen", "mark_tickets_seen", ["ids"]],
  ["revealFile", "reveal_file", ["path"]],
  ["uninstallGame", "uninstall_game", ["gameId"]],
  ["forgetOldCopy", "forget_old_copy", ["gameId"]],
  ["moveSize", "move_size", ["gameId"]],
  ["moveInstall", "move_install", ["gameId", "path"]],
  ["createDesktopShortcut", "create_desktop_shortcut", []],
  ["setChannel", "set_channel", ["gameId", "channel"]],
  ["cancelChannelSwitch", "cancel_channel_switch", ["gameId"]],
  ["qaBuilds", "qa_builds", ["gameId"]],
  ["setPinnedBuild", "set_pinned_build", ["gameId", "buildId"]],
  ["qaSwitchEstimate", "qa_switch_estimate", ["gameId", "buildId"]],
  ["getHistory", "get_history", ["gameId"]],
  ["getNews", "get_news", ["gameId"]],
  ["openUrl", "open_url", ["url"]],
  ["openInstallFolder", "open_install_folder", ["gameId"]],
  ["openLogsFolder", "open_logs_folder", []],
  ["updateSettings", "update_settings", ["patch"]],
  ["winMinimize", "win_minimize", []],
  ["winClose", "win_close", []],
  ["launcherCheckUpdate", "launcher_check_update", []],
  ["launcherInstallUpdate", "launcher_install_update", []],
];

afterEach(() => {
  delete window.__TARVO_IPC__;
});

it("has the 46 entries of the main window, each sending its command's keys in order", async () => {
  const sent: [string, string[]][] = [];
  window.__TARVO_IPC__ = {
    invoke: async (cmd, args) => void sent.push([cmd, Object.keys(args)]),
    listen: async () => () => {},
    start_dragging: async () => null,
  };
  expect(Object.keys(api)).toEqual(expected.map(([entry]) => entry));
  for (const [entry, , keys] of expected) {
    const call = api[entry as keyof typeof api] as (...a: unknown[]) => Promise<unknown>;
    await call(...keys.map((k) => `<${k}>`));
  }
  expect(sent).toEqual(expected.map(([, cmd, keys]) => [cmd, keys]));

  const table = new Map(commands.map((c) => [c.name, c.args.map((a) => a.key)]));
  for (const [, cmd, keys] of expected) expect(table.get(cmd), cmd).toEqual(keys);
});

it("the main window uses every command of the table but the pet's three and the blocked screen's two", () => {
  const names = commands.map((c) => c.name);
  expect(new Set(names).size).toBe(names.length);
  const unused = names.filter((n) => !expected.some(([, cmd]) => cmd === n));
  expect(unused.sort()).toEqual(["open_applications", "pet_dragging", "pet_hitbox", "pet_layout", "quit_app"]);
});
