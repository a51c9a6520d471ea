// The words around an error's sentence name what failed: by the job it stopped, else a check of
// the server or the game's folder; Retry's sub line says what Retry does.
import { describe, expect, it } from "vitest";
import { errorWords } from "./errorWords";

const error = (code: string, job: string | null) => ({ kind: "error", message: "m", code, retryable: true, job }) as const;

describe("errorWords", () => {
  it.each([
    ["install", error("io", "install"), ["The install stopped", "Couldn’t install the game", "Resumes the install"]],
    ["update", error("diskSpace", "update"), ["The update stopped", "Couldn’t update the game", "Resumes the update"]],
    ["repair", error("integrity", "repair"), ["The repair stopped", "Couldn’t repair the game", "Resumes the repair"]],
    ["move", error("io", "move"), ["The move stopped", "Couldn’t move the game", "Resumes the move"]],
    ["a check the server refused", error("http", null), ["Couldn’t check for updates", "Couldn’t check for updates", "Checks again"]],
    ["a channel not published", error("notPublished", null), ["Couldn’t check for updates", "Couldn’t check for updates", "Checks again"]],
    // What the launcher tells of the folder outside a job (a copy left on the disk).
    ["the folder, outside a job", error("io", null), ["A problem with the game’s folder", "A problem with the game’s folder", "Checks again"]],
    ["a full drive, outside a job", error("diskSpace", null), ["A problem with the game’s folder", "A problem with the game’s folder", "Checks again"]],
    ["a file in use, outside a job", error("fileInUse", null), ["A problem with the game’s folder", "A problem with the game’s folder", "Checks again"]],
    ["a job this page does not know", error("network", "shuffle"), ["Couldn’t check for updates", "Couldn’t check for updates", "Checks again"]],
  ])("%s", (_name, state, [card, toast, retry]) => {
    expect(errorWords(state as never)).toEqual({ card, toast, retry });
  });
});
