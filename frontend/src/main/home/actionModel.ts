import { formatDuration, formatSize } from "../../rail";
import type { IconName } from "../Icon";
import type { GameView } from "../types";
import { errorWords } from "./errorWords";

export type ActionKind =
  | "install"
  | "update"
  | "play"
  | "launching"
  | "playing"
  | "pause"
  | "resume"
  | "retry"
  | "verifying"
  | "moving"
  | "maintenance"
  | "checking";

export interface MainAction {
  kind: ActionKind;
  meta: string;
  sub?: string;
  // The control's tooltip when it says more than the sub line: an error's whole sentence.
  tip?: string;
  progress: number;
}

export interface ActionLook {
  label: string;
  icon: IconName;
  // Icons drawn filled rather than outlined.
  filled?: boolean;
  background: string;
  color: string;
  glow: string;
  border?: string;
  disabled: boolean;
  fill: string | null;
  sub?: string;
}

const ink = "#252031";
const sky = "#7CC6FF";
const onSky = "#0B2233";
const accent = "var(--tv-accent)";
const onAccent = "var(--tv-on-accent)";
const coral = "#FF7B6E";
const onCoral = "#2E0906";
const text = "#FBF6EE";
const muted = "#9A90A6";
const amber = "#F5A95B";
const skyGlow = "0 8px 28px rgba(124,198,255,.30)";

// How each kind of main action looks.
export const actionLooks: Record<ActionKind, ActionLook> = {
  install: { label: "Install", icon: "download", background: sky, color: onSky, glow: skyGlow, disabled: false, fill: null },
  update: { label: "Update", icon: "download", background: sky, color: onSky, glow: skyGlow, disabled: false, fill: null },
  play: {
    label: "Play",
    icon: "play",
    filled: true,
    background: accent,
    color: onAccent,
    glow: "0 8px 28px rgba(var(--tv-accent-rgb), 0.38)",
    disabled: false,
    fill: null,
  },
  launching: {
    label: "Launching…",
    icon: "spin",
    background: "var(--tv-accent-press)",
    color: onAccent,
    glow: "0 8px 28px rgba(var(--tv-accent-rgb), 0.22)",
    disabled: true,
    fill: null,
  },
  playing: { label: "Playing", icon: "gamepad", background: ink, color: muted, glow: "none", disabled: true, fill: null, sub: "Game is running" },
  pause: {
    label: "Pause",
    icon: "pause",
    background: "rgba(20,16,28,0.82)",
    color: text,
    glow: "none",
    border: "rgba(124,198,255,.45)",
    disabled: false,
    fill: "rgba(124,198,255,.20)",
  },
  resume: {
    label: "Resume",
    icon: "play",
    filled: true,
    background: sky,
    color: onSky,
    glow: skyGlow,
    disabled: false,
    fill: "rgba(255,255,255,.28)",
    sub: "Paused",
  },
  retry: { label: "Retry", icon: "retry", background: coral, color: onCoral, glow: "0 8px 28px rgba(255,123,110,.28)", disabled: false, fill: null },
  verifying: { label: "Verifying…", icon: "spin", background: ink, color: text, glow: "none", disabled: true, fill: "rgba(93,221,168,.18)" },
  moving: { label: "Moving…", icon: "spin", background: ink, color: text, glow: "none", disabled: true, fill: null },
  maintenance: { label: "Maintenance", icon: "wrench", background: ink, color: amber, glow: "none", disabled: true, fill: null },
  checking: { label: "Checking…", icon: "spin", background: ink, color: muted, glow: "none", disabled: true, fill: null },
};

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// The action kind, its meta text, sub line and progress for the game's state. Pure; the home page
// calls it on every redraw with the shell's launching flag and clock.
export function actionModel(game: GameView, launching: boolean, now: number): MainAction {
  if (launching) return { kind: "launching", meta: "", progress: 0 };
  const state = game.state ?? { kind: "" };
  const percent = num("progress" in state ? state.progress?.percent : undefined);
  switch (state.kind) {
    case "checking":
      return { kind: "checking", meta: "", progress: 0 };
    case "notInstalled":
      return { kind: "install", meta: formatSize(num(state.installBytes)), progress: 0 };
    case "updateAvailable":
      return { kind: "update", meta: formatSize(num(state.downloadBytes)), progress: 0 };
    case "ready":
      return { kind: "play", meta: "", progress: 0 };
    case "working": {
      const verifying = state.job === "repair" && state.progress?.phase === "verifying";
      // The player's files being carried at a move's end can be neither paused nor undone.
      if (state.progress?.phase === "carrying") return { kind: "moving", meta: "", progress: 0 };
      return { kind: verifying ? "verifying" : "pause", meta: "", progress: percent };
    }
    case "paused":
      return { kind: "resume", meta: "", progress: percent };
    case "playing":
      return { kind: "playing", meta: "", progress: 0 };
    case "maintenance": {
      const endsAt = typeof state.endsAt === "string" && state.endsAt ? Date.parse(state.endsAt) : NaN;
      const meta = Number.isNaN(endsAt) ? "Back soon" : `Back in about ${formatDuration(endsAt - now)}`;
      return { kind: "maintenance", meta, progress: 0 };
    }
    case "offline":
      return state.installedVersion
        ? { kind: "play", meta: "", sub: "Offline · updates not checked", progress: 0 }
        : { kind: "retry", meta: "", progress: 0 };
    case "error": {
      const message = typeof state.message === "string" ? state.message.trim() : "";
      return { kind: "retry", meta: "", sub: errorWords(state).retry, ...(message ? { tip: message } : {}), progress: 0 };
    }
    default:
      // A state this page does not know yet waits like a check.
      return { kind: "checking", meta: "", progress: 0 };
  }
}

// The sub line under the label: the meta for install and maintenance, else the model's own, else
// the kind's.
export function actionSubLine(kind: ActionKind, meta: string, sub?: string): string {
  if (kind === "install" || kind === "maintenance") return meta;
  return sub || actionLooks[kind].sub || "";
}

// The installed/latest summary under the actions and in the patch notes header.
export function versionLine(game: GameView): string {
  const latest = game.latest?.version;
  const installed = game.installed;
  if (game.state?.kind === "working" && game.state.job === "install") return latest ? `Installing ${latest}` : "Installing";
  if (installed) {
    if (!game.latest) return `Installed ${installed.version}`;
    if (installed.buildId === game.latest.buildId) return `Installed ${installed.version} · Up to date`;
    return `Installed ${installed.version} · Latest ${latest}`;
  }
  return game.latest ? `Latest ${latest} · Not installed` : "Not installed";
}

// A progress as drawn: 0..100, anything not a number as 0. Used by the button and the card.
export const clampPercent = (value: number) => Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));
