// The main action's model and the version line, by state.
import { describe, expect, it } from "vitest";
import type { GameView } from "../types";
import { actionModel, actionSubLine, versionLine } from "./actionModel";

const now = Date.parse("2026-12-13T12:00:00Z");
const game = (state: Record<string, unknown>, extra: Partial<GameView> = {}): GameView =>
  ({
    id: "city",
    name: "Tarvo City",
    installed: { buildId: "b-1", version: "1.0" },
    latest: { buildId: "b-2", version: "1.1" },
    state,
    ...extra,
  }) as GameView;

describe("actionModel", () => {
  const progress = { phase: "downloading", percent: 42.5 };
  const cases: [string, Record<string, unknown>, { kind: string; meta: string; sub?: string; tip?: string; progress: number }][] = [
    ["checking", { kind: "checking" }, { kind: "checking", meta: "", progress: 0 }],
    ["notInstalled", { kind: "notInstalled", installBytes: 3 * 1e9 }, { kind: "install", meta: "3.0 GB", progress: 0 }],
    ["updateAvailable", { kind: "updateAvailable", downloadBytes: 200 * 1e6 }, { kind: "update", meta: "200 MB", progress: 0 }],
    ["ready", { kind: "ready" }, { kind: "play", meta: "", progress: 0 }],
    ["working install", { kind: "working", job: "install", progress }, { kind: "pause", meta: "", progress: 42.5 }],
    ["working without progress", { kind: "working", job: "update" }, { kind: "pause", meta: "", progress: 0 }],
    ["repair verifying", { kind: "working", job: "repair", progress: { phase: "verifying", percent: 10 } }, { kind: "verifying", meta: "", progress: 10 }],
    ["repair downloading", { kind: "working", job: "repair", progress }, { kind: "pause", meta: "", progress: 42.5 }],
    ["update verifying", { kind: "working", job: "update", progress: { phase: "verifying", percent: 10 } }, { kind: "pause", meta: "", progress: 10 }],
    ["paused", { kind: "paused", job: "install", progress }, { kind: "resume", meta: "", progress: 42.5 }],
    ["playing", { kind: "playing" }, { kind: "playing", meta: "", progress: 0 }],
    ["maintenance without end", { kind: "maintenance", endsAt: null }, { kind: "maintenance", meta: "Back soon", progress: 0 }],
    ["maintenance 90 min ahead", { kind: "maintenance", endsAt: "2026-12-13T13:30:00Z" }, { kind: "maintenance", meta: "Back in about 1 h 30 min", progress: 0 }],
    ["maintenance in the past", { kind: "maintenance", endsAt: "2026-12-13T11:00:00Z" }, { kind: "maintenance", meta: "Back in about less than a minute", progress: 0 }],
    ["offline with a version", { kind: "offline", installedVersion: "1.0" }, { kind: "play", meta: "", sub: "Offline · updates not checked", progress: 0 }],
    ["offline without", { kind: "offline", installedVersion: null }, { kind: "retry", meta: "", progress: 0 }],
    // The tooltip holds the launcher's whole sentence while the error lasts.
    // Retry's sub line says what it does: resume the job the error names, else check again.
    ["error", { kind: "error", message: " The disk is full. ", code: "io", job: "update" }, { kind: "retry", meta: "", sub: "Resumes the update", tip: "The disk is full.", progress: 0 }],
    ["error of a check", { kind: "error", message: "The download server answered 503.", code: "http", job: null }, { kind: "retry", meta: "", sub: "Checks again", tip: "The download server answered 503.", progress: 0 }],
    ["error without a sentence", { kind: "error", message: "", code: "io", job: "install" }, { kind: "retry", meta: "", sub: "Resumes the install", progress: 0 }],
  ];
  it.each(cases)("%s", (_, state, expected) => {
    expect(actionModel(game(state), false, now)).toEqual(expected);
    // A play request under way wins over every state.
    expect(actionModel(game(state), true, now)).toEqual({ kind: "launching", meta: "", progress: 0 });
  });

  it("sub line: the meta for install and maintenance, else the model's, else the kind's own", () => {
    expect(actionSubLine("install", "3.0 GB", "ignored")).toBe("3.0 GB");
    expect(actionSubLine("maintenance", "Back soon")).toBe("Back soon");
    expect(actionSubLine("update", "200 MB")).toBe("");
    expect(actionSubLine("play", "", "Offline · updates not checked")).toBe("Offline · updates not checked");
    expect(actionSubLine("resume", "")).toBe("Paused");
    expect(actionSubLine("playing", "")).toBe("Game is running");
    expect(actionSubLine("retry", "", "Checks again")).toBe("Checks again");
  });
});

describe("versionLine", () => {
  const installing = { kind: "working", job: "install" };
  const cases: [string, GameView, string][] = [
    ["install running", game(installing), "Installing 1.1"],
    ["install running without latest", game(installing, { latest: null }), "Installing"],
    ["paused install", game({ kind: "paused", job: "install" }, { installed: null }), "Latest 1.1 · Not installed"],
    ["up to date", game({ kind: "ready" }, { latest: { ...game({ kind: "ready" }).latest!, buildId: "b-1", version: "1.0" } }), "Installed 1.0 · Up to date"],
    ["behind", game({ kind: "updateAvailable" }), "Installed 1.0 · Latest 1.1"],
    ["no latest", game({ kind: "offline" }, { latest: null }), "Installed 1.0"],
    ["not installed", game({ kind: "notInstalled" }, { installed: null }), "Latest 1.1 · Not installed"],
    ["nothing known", game({ kind: "checking" }, { installed: null, latest: null }), "Not installed"],
  ];
  it.each(cases)("%s", (_, view, line) => expect(versionLine(view)).toBe(line));
});
