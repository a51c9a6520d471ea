// The report dialog's data and texts as plain functions: the categories, the done view's
// sentences, the ticket list's lines and the answer box's rule. No React here, so the tables of
// the tests read them directly.
import { formatTime, ticketStatus } from "../../rail";
import type { Message, Ticket } from "../types";

// Where the report dialog opens: the form (optionally with a category chosen in advance), the
// list of reports, one ticket's thread, or the outcome of the report sent last (the toast's
// Show after the player closed the dialog while it was sent). The shell keeps one while the
// dialog is open.
export type ReportStart = { at: "form"; preset?: string } | { at: "list" } | { at: "ticket"; id: string } | { at: "send" };

export interface ReportCategory {
  id: string;
  label: string;
  hint: string;
}

// In the order the form shows them; `id` is what the back-end receives.
export const reportCategories: readonly ReportCategory[] = [
  { id: "wont-open", label: "The game won’t open", hint: "Nothing happens, or it closes right away" },
  { id: "stuck-loading", label: "Stuck on a loading screen", hint: "Black screen, or the bar never finishes" },
  { id: "stuck-home", label: "Stuck on the home or login screen", hint: "Can’t log in or get past the first screen" },
  { id: "stuck-ingame", label: "Stuck somewhere in the game", hint: "Can’t move or leave, a window won’t close" },
  { id: "crash", label: "The game crashed or froze", hint: "It closed or stopped answering mid-game" },
  { id: "download", label: "Download or update problem", hint: "Can’t install or update the game" },
  { id: "other", label: "Something else", hint: "Tell us below" },
];

// What report_problem answers.
export interface ReportResult {
  id: string;
  path: string;
  sent: boolean;
  sendError?: string | null;
  // The player's cancel kept it from the server; the report is saved like any unsent one.
  cancelled?: boolean;
  // Not confirmed, yet the whole report went to the server (it stayed silent, or the player
  // cancelled while waiting for its answer): the server may hold it. Missing from older launchers.
  delivered?: boolean;
  // Whom the player sends a saved report: the game's publisher; missing from older launchers.
  team?: string;
  [key: string]: unknown;
}

// The text after the last "\" or "/" of a path.
export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

// The folder part of a path (before its last separator; "/" for a file at the root); null when
// the path has no separator.
function folderOf(path: string): string | null {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (cut < 0) return null;
  return cut === 0 ? path.slice(0, 1) : path.slice(0, cut);
}

// The opening of the sentence that says where an unsent report waits. The launcher puts it on
// the desktop when there is one, else in the download folder, else in its own reports folder;
// only the first is "your Desktop", the others are named by their path so the player finds them.
export function savedWhere(path: string): string {
  const folder = folderOf(path);
  if (folder === null || fileName(folder) === "Desktop") return "We saved it on your Desktop as ";
  return `We saved it in ${folder} as `;
}

// The done view's title and text, in parts: `warn` (what went wrong with the upload, shown in
// amber) and `before` + the file name (as code) + `after`; `sentText` alone when the report was
// sent. `ok` is false when the upload was tried and not confirmed: the head then shows no check.
// A report that went out whole is not offered for sending again: the server may already hold it.
export interface DoneTexts {
  title: string;
  ok: boolean;
  sentText: string | null;
  warn: string | null;
  before: string;
  file: string;
  after: string;
}

export function doneTexts(r: ReportResult, discord: string): DoneTexts {
  if (r.sent) {
    return {
      title: "Thanks, we got it",
      ok: true,
      sentText:
        "The team will look at it and answer here. When they do, the More options button (…) next to Play gets a dot: choose Report a problem… there to see your reports, our messages and to answer.",
      warn: null,
      before: "",
      file: "",
      after: "",
    };
  }
  const team = r.team || "Tarvo";
  const saved = { before: savedWhere(r.path), file: fileName(r.path) };
  if (r.delivered === true) {
    return {
      title: "Sent, but not confirmed",
      ok: false,
      sentText: null,
      warn: `It wasn’t confirmed (${r.sendError || "the report server did not answer"}). `,
      ...saved,
      before: `The server may already have it, so there’s no need to send it again. ${saved.before}`,
      after: `, in case the ${team} team asks for it.`,
    };
  }
  const cancelled = r.cancelled === true;
  const failed = !cancelled && !!r.sendError;
  return {
    title: cancelled ? "Sending cancelled" : failed ? "Your report wasn’t sent" : "Your report is ready",
    ok: !cancelled && !failed,
    sentText: null,
    warn: failed ? `It couldn’t be sent (${r.sendError}). ` : null,
    ...saved,
    after: `. Send that file to the ${team} team${discord ? " on Discord" : ""} with the report number.`,
  };
}

// The local day and short month without the year, then ", " and the time; empty when the time
// is missing or unreadable.
export function shortDateTime(text: string | null | undefined): string {
  if (!text) return "";
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return "";
  return `${date.toLocaleDateString(undefined, { day: "numeric", month: "short" })}, ${formatTime(date)}`;
}

export const isTeam = (message: Message) => message.from !== "player";

// A ticket's heading: its category's label, or "Problem report".
export function ticketTitle(ticket: Ticket): string {
  return typeof ticket.categoryLabel === "string" && ticket.categoryLabel ? ticket.categoryLabel : "Problem report";
}

export function messagesOf(ticket: Ticket): Message[] {
  return Array.isArray(ticket.messages) ? ticket.messages : [];
}

// The list's third line: the newest team message with its sender, else the status line.
export function ticketPreview(ticket: Ticket): string {
  const team = [...messagesOf(ticket)].reverse().find(isTeam);
  if (!team) return ticketStatus(ticket).line;
  return `${team.name || "Tarvo team"}: ${team.text ?? ""}`;
}

// The sender line of a message in the thread.
export function senderLine(message: Message): string {
  const who = !isTeam(message) ? "You" : message.name ? `${message.name} · Tarvo team` : "Tarvo team";
  return `${who} · ${shortDateTime(message.at)}`;
}

// Whether "Send answer" can be pressed: nothing in flight, and some text or fresh logs.
export function canSendAnswer(text: string, attachLogs: boolean, sending: boolean): boolean {
  return !sending && (text.trim() !== "" || attachLogs);
}

// The shell's toast for a report whose outcome came while the dialog was closed; its title is
// the dialog's.
export function sendToast(
  outcome: { at: "done"; r: ReportResult } | { at: "failed"; message: string },
): { tone: "ok" | "info" | "err"; title: string; body: string } {
  if (outcome.at === "failed") return { tone: "err", title: "The report couldn’t be made", body: outcome.message };
  const r = outcome.r;
  if (r.sent) return { tone: "ok", title: "Report sent", body: `Report number ${r.id}. The team will answer here in the launcher.` };
  const saved = `${savedWhere(r.path)}${fileName(r.path)}.`;
  const title = doneTexts(r, "").title;
  if (r.delivered === true) {
    return { tone: "info", title, body: `The server may already have report ${r.id}, so there’s no need to send it again. ${saved}` };
  }
  if (r.cancelled === true) return { tone: "info", title, body: saved };
  if (r.sendError) return { tone: "info", title, body: `It couldn’t be sent (${r.sendError}). ${saved}` };
  return { tone: "ok", title, body: saved };
}
