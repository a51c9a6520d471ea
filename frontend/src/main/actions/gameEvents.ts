// What the main window says after the back-end's game events: a finished job, a closed game and
// a game that fell into an error. Pure decisions here; the shell shows them (UI thread).
import type { GameView } from "../types";

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export interface JobFinished {
  gameId: string;
  kind: string;
  report?: { filesRebuilt?: number } | null;
  // What the player must know beyond the job's own sentence: the files a move left behind.
  note?: string | null;
}

export interface JobFinishedToast {
  title: string;
  body: string;
  // A "Play" action on the toast.
  play: boolean;
  // "info" when the job's note asks the player to look at something.
  tone: "ok" | "info";
  // A note names files of the player's left behind: it stays until dismissed.
  stays: boolean;
}

// The toast for a finished job; the game is named from the shell's games when known.
export function jobFinishedToast(event: JobFinished, games: Record<string, GameView | undefined>): JobFinishedToast {
  const toast = jobToast(event, games);
  const note = typeof event.note === "string" ? event.note.trim() : "";
  if (note === "") return { ...toast, tone: "ok", stays: false };
  return { ...toast, body: `${toast.body} ${note}`, tone: "info", stays: true };
}

function jobToast(event: JobFinished, games: Record<string, GameView | undefined>): Omit<JobFinishedToast, "tone" | "stays"> {
  const name = games[event.gameId]?.name ?? "The game";
  switch (event.kind) {
    case "install":
      return { title: "All set!", body: `${name} is installed and ready to play.`, play: true };
    case "update":
      return { title: "Update complete", body: `${name} is ready to play.`, play: true };
    case "move":
      return { title: "Moved", body: `${name} is in its new folder.`, play: false };
    default: {
      const rebuilt = Number(event.report?.filesRebuilt ?? 0);
      if (!(rebuilt > 0)) return { title: "All files look good", body: "Nothing needed repairing.", play: false };
      return { title: "Repair complete", body: `Fixed ${plural(rebuilt, "file")}.`, play: false };
    }
  }
}

// Watches the shell's games for the sentence a move left in a view (`moveNote`: a move that
// ended with no move job of its own, e.g. at the start). Answers each game once while its view
// holds one, so the page takes it once; a view without it lets a later move's sentence through.
// Whoever takes it from the back-end first tells it, so two pages never both do.
export class MoveNoteWatch {
  private readonly asked = new Set<string>();

  observe(games: Record<string, GameView | undefined>): string[] {
    const out: string[] = [];
    for (const game of Object.values(games)) {
      if (!game) continue;
      if (typeof game.moveNote !== "string" || game.moveNote.trim() === "") {
        this.asked.delete(game.id);
        continue;
      }
      if (this.asked.has(game.id)) continue;
      this.asked.add(game.id);
      out.push(game.id);
    }
    return out;
  }
}

export interface GameExited {
  gameId: string;
  seconds: number;
  exitCode?: number | null;
  hung?: boolean;
  // Why the game never got going, when the back-end knows (a library the computer lacks).
  problem?: string | null;
}

export interface GameExitedToast {
  title: string;
  body: string;
  // The report form's category when the player follows "Report a problem".
  preset: "wont-open" | "crash";
}

// The info toast after the game closed; none when it ran a minute or more and did not hang. A
// known cause takes the place of the question; the report stays on offer.
export function gameExitedToast(event: GameExited): GameExitedToast | null {
  const seconds = Math.max(0, Math.floor(Number(event.seconds) || 0));
  if (event.hung === true) {
    return {
      title: "The game stopped responding",
      body: "The launcher kept what it needs to see why. Send us a report so we can fix it.",
      preset: seconds < 60 ? "wont-open" : "crash",
    };
  }
  if (seconds >= 60) return null;
  const problem = typeof event.problem === "string" ? event.problem.trim() : "";
  return {
    title: `The game closed after ${plural(seconds, "second")}`,
    body: problem !== "" ? problem : "Did something go wrong? Send us a report so we can fix it.",
    preset: seconds < 20 ? "wont-open" : "crash",
  };
}

export type ErrorResponse =
  | { kind: "diskSpace"; game: GameView; message: string }
  | { kind: "toast"; game: GameView; message: string };

// Watches the shell's games and answers each change into `error` from a known other state once.
// A game seen for the first time raises nothing, unless its error names the job it stopped: that
// is the reason a job failed before the launcher started, told now as it was told when the job
// failed. Any other error present at start-up shows only on the home page (its main action and
// the error card).
export class ErrorWatch {
  private readonly last = new Map<string, string>();

  observe(games: Record<string, GameView | undefined>): ErrorResponse[] {
    const out: ErrorResponse[] = [];
    for (const game of Object.values(games)) {
      if (!game) continue;
      const state = game.state;
      const before = this.last.get(game.id);
      this.last.set(game.id, state?.kind ?? "");
      if (state?.kind !== "error" || before === "error") continue;
      if (before === undefined && typeof state.job !== "string") continue;
      const message = typeof state.message === "string" ? state.message : "";
      out.push({ kind: state.code === "diskSpace" ? "diskSpace" : "toast", game, message });
    }
    return out;
  }
}
