import type { GameState } from "./gameView";
import { jobWords } from "./labels";

// The part of a game view that the job pill and the pet read.
export interface JobStateLike {
  state?: GameState | null;
}

export interface JobSummary {
  word: string;
  // None while the job has no figure to show (a move carrying the player's files).
  percent: number | null;
  color: string;
}

// A running or paused job in one word, its percentage and the pill's colour; null otherwise.
export function jobSummary(game: JobStateLike | null | undefined): JobSummary | null {
  const state = game?.state;
  if (!state || (state.kind !== "working" && state.kind !== "paused")) return null;
  const paused = state.kind === "paused";
  const word = paused ? "Paused" : (state.job !== undefined && jobWords[state.job]) || "Working";
  const percent = !paused && state.progress?.phase === "carrying" ? null : state.progress?.percent ?? 0;
  const color = paused ? "#9A90A6" : state.progress?.phase === "verifying" ? "#5DDDA8" : "#7CC6FF";
  return { word, percent, color };
}
