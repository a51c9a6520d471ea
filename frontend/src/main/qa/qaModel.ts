// The build tools' words and rules as plain functions of the game's view, the build list and an
// estimate, so the panel, the notice and the tab only draw what these decide.
import { channelLabel, formatSize } from "../../rail";
import type { GameView } from "../types";

// One installable build of the test channel, as qa_builds answers it.
export interface BuildRow {
  buildId: string;
  version: string;
  title: string;
  date: string;
  markdown: string;
  newest: boolean;
  installed: boolean;
}

// What switching to one build costs, as qa_switch_estimate answers it.
export interface SwitchEstimate {
  downloadBytes: number;
  installBytes: number;
  installed: boolean;
}

export type EstimateEntry = "loading" | "error" | SwitchEstimate;

// The channel's own newest build while the install follows a pinned one.
export type NewerBuild = NonNullable<GameView["qaNewer"]>;

export const channelChoices = ["live", "qa"] as const;

export function isTestChannel(channel: string | null | undefined): boolean {
  return (channel ?? "live") !== "live";
}

export function buildName(build: { title?: string | null; version?: string | null }): string {
  return build.title ? build.title : build.version ?? "";
}

// Why no switch can start now; null when one can.
export function blockedReason(game: GameView): string | null {
  const kind = game.state?.kind;
  if (kind === "playing") return "Close the game first.";
  // A move downloads nothing: it is named as what it is.
  if ((kind === "working" || kind === "paused") && game.state.job === "move") return "Wait for the game to finish moving first.";
  if (kind === "working" || kind === "paused") return "Wait for the current download (or cancel it) first.";
  return null;
}

// The newer test build, only while the game is on a test channel.
export function newerBuild(game: GameView): NewerBuild | null {
  const newer = game.qaNewer;
  return isTestChannel(game.channel) && newer && typeof newer.buildId === "string" ? newer : null;
}

// The installed build's name: the title of the row marked installed, else the latest build's
// title when that build is the installed one, else empty.
export function installedBuildName(game: GameView, rows: BuildRow[] | null): string {
  const row = rows?.find((r) => r.installed);
  if (row) return buildName(row);
  const latest = game.latest;
  if (game.installed && latest && latest.buildId === game.installed.buildId) return latest.title ?? "";
  return "";
}

// A whole percent, halves up (the progress card shows the whole part instead).
export function roundPercent(percent: number | null | undefined): number {
  const p = typeof percent === "number" && Number.isFinite(percent) ? percent : 0;
  return Math.floor(p + 0.5);
}

// The "On this PC" card's line for the game's state; empty for states without one.
export function stateLine(game: GameView): string {
  const state = game.state ?? { kind: "" };
  switch (state.kind) {
    case "working": {
      if (state.job === "move") {
        return state.progress?.phase === "carrying"
          ? "Moving the game… bringing your files along"
          : `Moving the game… ${roundPercent(state.progress?.percent)}%`;
      }
      const version = game.latest?.version;
      return `Switching${version ? ` to ${version}` : ""}… ${roundPercent(state.progress?.percent)}%`;
    }
    case "paused":
      return state.job === "move" ? "Move paused (resume it on the right)" : "Download paused (resume it on the right)";
    case "updateAvailable": {
      const bytes = Number(state.downloadBytes ?? 0);
      return `Needs ${bytes > 0 ? formatSize(bytes) : "a download"} to reach ${String(state.latestVersion ?? "")}`;
    }
    case "ready":
      return "Ready to play";
    case "playing":
      return "Playing now";
    case "notInstalled":
      return "Not installed yet";
    case "offline":
      return "Can’t reach the server";
    default:
      return "";
  }
}

// A build row's size line.
export function estimateLine(entry: EstimateEntry | undefined): string {
  if (entry === undefined || entry === "loading") return "Working out the download…";
  if (entry === "error") return "Couldn’t work out the download size.";
  if (entry.installed) return "Installed on this PC.";
  return `Switching downloads about ${formatSize(entry.downloadBytes)} (${formatSize(entry.installBytes)} on disk).`;
}

// The tag of the toast that offers the game's update ("… Press Update to get it."): the shell
// takes it down once the game no longer waits for its update.
export const updateOfferTag = "update-offer";

export interface ToastSpec {
  tone: "ok" | "info" | "err";
  title: string;
  body: string;
  // What the toast offers (the shell's toast tags): it goes once that is done.
  tag?: string;
}

// What follows a switch, from the answered view: start the update and say so, say the build is
// there, or say it still has to be installed.
export function afterSwitch(view: GameView, name: string): { startUpdate: boolean; toast: ToastSpec } {
  if (view.installed && view.state?.kind === "updateAvailable") {
    return {
      startUpdate: true,
      toast: { tone: "ok", title: `Switching to ${name}`, body: "Only what differs is downloaded. Play when it’s done." },
    };
  }
  if (view.installed) return { startUpdate: false, toast: { tone: "ok", title: `${name} is ready`, body: "It’s already installed." } };
  return { startUpdate: false, toast: { tone: "info", title: `Picked ${name}`, body: "Install the game from the home screen to play it." } };
}

// The name a channel switch gives its build in the toasts.
export function channelBuildName(channel: string): string {
  return channel === "live" ? "the live build" : `the ${channelLabel(channel)} build`;
}

// The toast after "Check now" answered. The command itself never fails for a check that did
// not get through: the answered view's state tells, so a server that could not be reached or
// answered with an error is a failed check, and a build the install does not have yet is news.
export function checkToast(view: GameView): ToastSpec {
  const state = view.state;
  if (state?.kind === "offline") {
    return { tone: "err", title: "Couldn’t check", body: "Can’t reach the download server. Check your connection, then try again." };
  }
  if (state?.kind === "error") return { tone: "err", title: "Couldn’t check", body: state.message };
  if (state?.kind === "maintenance") {
    return { tone: "info", title: "Servers under maintenance", body: state.message || "Try again when the maintenance is over." };
  }
  const newer = view.qaNewer;
  if (newer) return { tone: "info", title: "New QA build", body: `${buildName(newer)} is up. Switch to it here when you’re ready.` };
  const channel = view.channel ?? "live";
  if (state?.kind === "updateAvailable") {
    const name = view.latest ? buildName(view.latest) : state.latestVersion;
    return { tone: "info", title: `New ${channelLabel(channel)} build`, body: `${name} is up. Press Update to get it.`, tag: updateOfferTag };
  }
  if (channel !== "live") return { tone: "ok", title: "No new QA build", body: "You have the newest QA build list." };
  return { tone: "ok", title: "Checked", body: "Nothing new on Live." };
}

// The text "Copy build info" puts on the clipboard.
export function buildInfoText(game: GameView, rows: BuildRow[] | null, launcherVersion: string, now: Date): string {
  const name = installedBuildName(game, rows);
  const pinned = typeof game.pinnedBuild === "string" && game.pinnedBuild !== "";
  return [
    "Tarvo build info",
    `Build: ${name || "-"} (${game.installed ? game.installed.version : "not installed"})`,
    `Build id: ${game.installed?.buildId || "-"}`,
    `Channel: ${channelLabel(game.channel ?? "live")}${pinned ? " (picked build)" : ""}`,
    "System: Linux",
    `Launcher: ${launcherVersion}`,
    `Time: ${now.toLocaleString()}`,
  ].join("\n");
}

// The notice's "This PC stays on …" build: the latest build's title, else the installed version.
export function stayingOn(game: GameView): string {
  if (game.latest?.title) return game.latest.title;
  return game.installed?.version || "its build";
}

// Whether the new-build notice shows.
export function noticeShown(game: GameView, panelOpen: boolean, laterId: string | null): boolean {
  const newer = newerBuild(game);
  return !!newer && !panelOpen && laterId !== newer.buildId;
}

function validDate(text: string | null | undefined): Date | null {
  if (!text) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

// Day, short month, two-digit hour and minute, in the local form.
export function shortDateTime(text: string | null | undefined): string {
  const date = validDate(text);
  return date ? date.toLocaleString(undefined, { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" }) : "";
}

// Two-digit hour and minute, in the local form.
export function clockTime(date: Date): string {
  return date.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}
