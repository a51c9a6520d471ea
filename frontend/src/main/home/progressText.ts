import { formatSizeFine, formatSpeed, formatTimeLeft } from "../../rail";
import type { ProgressView } from "../types";

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// What the smoothing shows: a speed in bytes per second and the time left in seconds, if known.
export interface ShownSpeed {
  speed: number;
  secondsLeft: number | null;
}

export const noSpeed: ShownSpeed = { speed: 0, secondsLeft: null };

// The pair shown for progress p at speed s: the remaining bytes over s while downloading faster
// than 1 byte/s, else the back-end's own estimate.
export function shownFrom(p: ProgressView, s: number): ShownSpeed {
  const left =
    p.phase === "downloading" && s > 1
      ? Math.max(0, num(p.totalBytes) - num(p.doneBytes)) / s
      : typeof p.etaSeconds === "number"
        ? p.etaSeconds
        : null;
  return { speed: s, secondsLeft: left };
}

// The progress panel's speed smoothing: S follows each new value with weight 0.15; the shown
// pair changes at once for a first value above 0, else only on the panel's one-second tick.
export class SpeedSmoother {
  private smoothed: number | null = null;
  private latest: ProgressView | null = null;
  shown: ShownSpeed = noSpeed;

  // A new progress value (or none) from the game's state.
  push(progress: ProgressView | null | undefined): void {
    if (!progress) {
      this.smoothed = null;
      this.latest = null;
      return;
    }
    const v = num(progress.bytesPerSecond);
    this.latest = progress;
    if (this.smoothed === null) {
      this.smoothed = v;
      if (v > 0) this.shown = shownFrom(progress, v);
    } else {
      this.smoothed = 0.85 * this.smoothed + 0.15 * v;
    }
  }

  // The once-a-second recomputation.
  tick(): void {
    if (this.latest && this.smoothed !== null) this.shown = shownFrom(this.latest, this.smoothed);
  }
}

export interface ProgressTexts {
  indeterminate: boolean;
  percentText: string;
  amount: string | null;
  speed: string | null;
  time: string;
}

// The progress card's texts: percentage, amount, speed and time left, from the state's progress,
// the paused flag and the smoothing's shown pair.
export function progressTexts(progress: ProgressView | null | undefined, paused: boolean, shown: ShownSpeed): ProgressTexts {
  const phase = progress?.phase ?? "preparing";
  const percent = num(progress?.percent);
  // A move's carry of the player's files has no figure to show: the engine's 100 % is over.
  const carrying = phase === "carrying";
  const indeterminate = ((phase === "preparing" && percent === 0) || carrying) && !paused;
  const total = num(progress?.totalBytes);
  const amount =
    total > 0 && !carrying
      ? `${formatSizeFine(num(progress?.doneBytes))} of ${formatSizeFine(total)}${phase === "verifying" ? " checked" : ""}`
      : null;
  const speed = !paused && !indeterminate && phase === "downloading" && shown.speed > 0 ? formatSpeed(shown.speed) : null;
  // Without an estimate the time is "Almost done" only when nothing of the phase is left; at
  // 1 % it is not known yet.
  const nothingLeft = percent >= 100 || (total > 0 && num(progress?.doneBytes) >= total);
  const time = paused
    ? "Resume when you’re ready"
    : indeterminate
      ? "Just a moment"
      : formatTimeLeft(shown.secondsLeft ?? progress?.etaSeconds ?? (nothingLeft ? 0 : null));
  return {
    indeterminate,
    percentText: indeterminate ? "" : `${Math.floor(Math.min(100, Math.max(0, percent)))}%`,
    amount,
    speed,
    time,
  };
}
