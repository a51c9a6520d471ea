import type { GameView, PausedState, WorkingState } from "../../rail/gameView";

// The game's running or paused job (its kind and progress); null in every other state.
export function jobState(game: GameView | null | undefined): WorkingState | PausedState | null {
  const state = game?.state;
  return state?.kind === "working" || state?.kind === "paused" ? state : null;
}
