import { Icon } from "../Icon";
import type { GameView } from "../types";
import { errorWords } from "./errorWords";

// The card's title and sentence while the game is in error, null otherwise (or when the launcher
// gave no sentence). Pure; the home page asks on every redraw.
export function errorCardText(game: GameView): { title: string; message: string } | null {
  const state = game.state;
  if (state?.kind !== "error") return null;
  const message = typeof state.message === "string" ? state.message.trim() : "";
  if (message === "") return null;
  return { title: errorWords(state).card, message };
}

// Why the game is in error, in the launcher's words, for as long as the error lasts: a toast tells
// it once and goes, and the sentence often says what to do before pressing Retry (free space,
// move a file away). Sits in the right column where a job's progress would.
export function ErrorCard({ title, message }: { title: string; message: string }) {
  return (
    <section className="tv-errorcard" aria-label={title}>
      <div className="tv-errorcard-icon">
        <Icon name="alert" size={18} />
      </div>
      <div className="tv-errorcard-text">
        <div className="tv-errorcard-title">{title}</div>
        <div className="tv-errorcard-body">{message}</div>
      </div>
    </section>
  );
}
