import { describe, expect, it } from "vitest";
import { ErrorWatch, MoveNoteWatch, gameExitedToast, jobFinishedToast } from "./gameEvents";
import { gameView } from "../testing/fakeIpc";
import type { GameView } from "../types";

const games = { city: gameView("city") as GameView };

describe("job-finished", () => {
  it.each([
    [{ gameId: "city", kind: "install" }, "All set!", "Tarvo City is installed and ready to play.", true],
    [{ gameId: "city", kind: "update" }, "Update complete", "Tarvo City is ready to play.", true],
    [{ gameId: "gone", kind: "update" }, "Update complete", "The game is ready to play.", true],
    [{ gameId: "city", kind: "move" }, "Moved", "Tarvo City is in its new folder.", false],
    [{ gameId: "city", kind: "repair", report: { filesRebuilt: 0 } }, "All files look good", "Nothing needed repairing.", false],
    [{ gameId: "city", kind: "repair", report: null }, "All files look good", "Nothing needed repairing.", false],
    [{ gameId: "city", kind: "repair", report: { filesRebuilt: 1 } }, "Repair complete", "Fixed 1 file.", false],
    [{ gameId: "city", kind: "repair", report: { filesRebuilt: 3 } }, "Repair complete", "Fixed 3 files.", false],
  ])("%j", (event, title, body, play) => {
    expect(jobFinishedToast(event, games)).toEqual({ title, body, play, tone: "ok", stays: false });
  });

  it("names the folder a move left the player's files in, as information, after its own sentence", () => {
    const note = "Some of your own files could not be copied to the new folder. They are still in /old/game: notes.txt.";
    expect(jobFinishedToast({ gameId: "city", kind: "move", note }, games)).toEqual({
      title: "Moved",
      body: `Tarvo City is in its new folder. ${note}`,
      play: false,
      tone: "info",
      stays: true,
    });
    expect(jobFinishedToast({ gameId: "city", kind: "move", note: null }, games).tone).toBe("ok");
  });

  it("names what an update or a repair kept of the player's, as information that stays", () => {
    const note =
      "Kept the copy of data.orig/big.bin in the game's folder as .tarvo/set-aside/1/data.orig/big.bin: the update replaced the file it shared its content with.";
    expect(jobFinishedToast({ gameId: "city", kind: "update", note }, games)).toEqual({
      title: "Update complete",
      body: `Tarvo City is ready to play. ${note}`,
      play: true,
      tone: "info",
      stays: true,
    });
    expect(jobFinishedToast({ gameId: "city", kind: "repair", report: { filesRebuilt: 1 }, note }, games).body).toBe(
      `Fixed 1 file. ${note}`,
    );
  });
});

describe("game-exited", () => {
  it.each([
    [{ seconds: 1 }, "The game closed after 1 second", "wont-open"],
    [{ seconds: 15 }, "The game closed after 15 seconds", "wont-open"],
    [{ seconds: 20 }, "The game closed after 20 seconds", "crash"],
    [{ seconds: 45 }, "The game closed after 45 seconds", "crash"],
    [{ seconds: 60 }, null, null],
    [{ seconds: 75 }, null, null],
    [{ seconds: 30, hung: true }, "The game stopped responding", "wont-open"],
    [{ seconds: 75, hung: true }, "The game stopped responding", "crash"],
  ])("%j", (event, title, preset) => {
    const toast = gameExitedToast({ gameId: "city", exitCode: 0, ...event });
    expect(toast && [toast.title, toast.preset]).toEqual(title === null ? null : [title, preset]);
  });

  it("tells a known cause in place of the question, keeping the report's preset", () => {
    const problem = "The game could not start: it needs the library libSDL2-2.0.so.0, which is not on this computer.";
    expect(gameExitedToast({ gameId: "city", seconds: 0, exitCode: 127, problem })).toEqual({
      title: "The game closed after 0 seconds",
      body: problem,
      preset: "wont-open",
    });
    for (const none of [null, "", "  "]) {
      expect(gameExitedToast({ gameId: "city", seconds: 0, exitCode: 127, problem: none })?.body).toBe(
        "Did something go wrong? Send us a report so we can fix it.",
      );
    }
  });
});

describe("error response", () => {
  const at = (state: Record<string, unknown>) => ({ city: gameView("city", state) as GameView });
  const diskFull = { kind: "error", code: "diskSpace", message: "Not enough space on /home." };

  it("answers a change into error once; later changes that stay in error are silent", () => {
    const watch = new ErrorWatch();
    expect(watch.observe(at({ kind: "working", job: "install" }))).toEqual([]);
    expect(watch.observe(at(diskFull)).map((r) => [r.kind, r.message])).toEqual([["diskSpace", "Not enough space on /home."]]);
    expect(watch.observe(at({ ...diskFull, message: "still full" }))).toEqual([]);
    expect(watch.observe(at({ kind: "ready" }))).toEqual([]);
    expect(watch.observe(at({ kind: "error", code: "network", message: "Lost the connection." })).map((r) => [r.kind, r.message])).toEqual([
      ["toast", "Lost the connection."],
    ]);
  });

  it("a game first seen in error raises nothing, unless the error names the job it stopped", () => {
    const watch = new ErrorWatch();
    expect(watch.observe(at(diskFull))).toEqual([]);
    expect(watch.observe(at(diskFull))).toEqual([]);
    // The reason a job failed before the launcher started is told as the job's end told it, once.
    const kept = { kind: "error", code: "io", job: "update", message: "could not replace /g/notes.txt: it is a file that is not part of the game" };
    for (const [state, kind] of [
      [kept, "toast"],
      [{ ...diskFull, job: "install" }, "diskSpace"],
    ] as const) {
      const first = new ErrorWatch();
      expect(first.observe(at(state)).map((r) => [r.kind, r.message])).toEqual([[kind, state.message]]);
      expect(first.observe(at(state))).toEqual([]);
    }
  });
});

describe("move note watch", () => {
  const note = "Some of your own files could not be copied to the new folder. They are still in /old/game: notes.txt.";
  const at = (moveNote: string | null, id = "city") => ({ [id]: gameView(id, undefined, { moveNote }) as GameView });

  it("asks once per sentence held; a view without one, or a blank one, lets the next through", () => {
    const watch = new MoveNoteWatch();
    expect(watch.observe(at(null))).toEqual([]);
    expect(watch.observe(at(note))).toEqual(["city"]);
    expect(watch.observe(at(note))).toEqual([]);
    expect(watch.observe(at(`${note} More.`))).toEqual([]);
    expect(watch.observe(at("  "))).toEqual([]);
    expect(watch.observe(at(note))).toEqual(["city"]);
    expect(watch.observe({ ...at(note), ...at(note, "pine") })).toEqual(["pine"]);
  });
});
