// The back-end's "game-progress": a working or paused game's new progress, sent in place of the
// whole view while nothing else of the game changed. Both pages apply it to the view they hold.
import type { GameView, ProgressSnapshot } from "./gameView";

export interface GameProgress {
  gameId: string;
  progress: ProgressSnapshot;
}

// The view with its progress replaced, or null when the update is not for this view or the view
// is not working or paused (the whole view that ended the job is then already here, or coming).
export function withProgress(view: GameView | null | undefined, update: GameProgress | null | undefined): GameView | null {
  if (!view || !update || typeof update !== "object" || view.id !== update.gameId) return null;
  if (!update.progress || typeof update.progress !== "object") return null;
  const state = view.state;
  if (state?.kind !== "working" && state?.kind !== "paused") return null;
  return { ...view, state: { ...state, progress: update.progress } };
}
