// A game's progress alone, applied to the view a page holds.
import { describe, expect, it } from "vitest";
import { withProgress, type GameProgress } from "./gameProgress";
import type { GameView, ProgressSnapshot } from "./gameView";

const progress = (percent: number) => ({ job: "install", phase: "downloading", percent }) as ProgressSnapshot;
const view = (id: string, state: Record<string, unknown>) => ({ id, name: id, state }) as unknown as GameView;
const update = (gameId: string, percent: number): GameProgress => ({ gameId, progress: progress(percent) });

describe("withProgress", () => {
  it.each([
    { held: view("city", { kind: "working", job: "install", progress: progress(10) }), kind: "working" },
    { held: view("city", { kind: "working", job: "install", progress: null }), kind: "working" },
    { held: view("city", { kind: "paused", job: "update", progress: progress(10) }), kind: "paused" },
  ])("replaces the progress of a $kind view, and nothing else", ({ held }) => {
    const got = withProgress(held, update("city", 42));
    expect(got).toEqual({ ...held, state: { ...held.state, progress: progress(42) } });
    expect(held.state).not.toEqual(got?.state);
  });

  it.each([
    { why: "another game", held: view("other", { kind: "working", job: "install", progress: null }), p: update("city", 1) },
    { why: "a ready game", held: view("city", { kind: "ready", installedVersion: "1" }), p: update("city", 1) },
    { why: "an error", held: view("city", { kind: "error", message: "x" }), p: update("city", 1) },
    { why: "no view yet", held: null, p: update("city", 1) },
    { why: "no payload", held: view("city", { kind: "working", job: "install", progress: null }), p: null },
    { why: "no progress", held: view("city", { kind: "working", job: "install", progress: null }), p: { gameId: "city" } as GameProgress },
  ])("is ignored for $why", ({ held, p }) => {
    expect(withProgress(held, p)).toBeNull();
  });
});
