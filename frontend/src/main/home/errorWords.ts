// What the page calls a game's error beside the launcher's sentence: the error card's title,
// the toast's title and Retry's sub line. By the job the error stopped; an error that names no job
// came from a check of the download server or is about the game's folder (a copy or files left
// on the disk). Pure; the home page asks on every redraw, the shell when an error comes.
import type { GameView } from "../types";

export interface ErrorWords {
  card: string;
  toast: string;
  // What Retry does: resume the job, or dismiss the error and check again.
  retry: string;
}

const byJob: Record<string, ErrorWords> = {
  install: { card: "The install stopped", toast: "Couldn’t install the game", retry: "Resumes the install" },
  update: { card: "The update stopped", toast: "Couldn’t update the game", retry: "Resumes the update" },
  repair: { card: "The repair stopped", toast: "Couldn’t repair the game", retry: "Resumes the repair" },
  move: { card: "The move stopped", toast: "Couldn’t move the game", retry: "Resumes the move" },
};

// The codes of what the game's folder holds or lets the launcher do, rather than what the server
// answered.
const folderCodes = new Set(["io", "fileInUse", "diskSpace"]);

const folder: ErrorWords = { card: "A problem with the game’s folder", toast: "A problem with the game’s folder", retry: "Checks again" };
const check: ErrorWords = { card: "Couldn’t check for updates", toast: "Couldn’t check for updates", retry: "Checks again" };

export function errorWords(state: GameView["state"]): ErrorWords {
  const job = state?.kind === "error" && typeof state.job === "string" ? byJob[state.job] : undefined;
  if (job) return job;
  const code = state?.kind === "error" ? state.code : "";
  return folderCodes.has(code) ? folder : check;
}
