import { expect, it } from "vitest";
import { jobSummary, type JobStateLike } from "./jobSummary";

it.each([
  [null, null],
  [{ state: { kind: "ready" } }, null],
  [{ state: { kind: "playing" } }, null],
  [{ state: { kind: "paused", job: "install", progress: null } }, { word: "Paused", percent: 0, color: "#9A90A6" }],
  [
    { state: { kind: "paused", job: "update", progress: { phase: "verifying", percent: 40 } } },
    { word: "Paused", percent: 40, color: "#9A90A6" },
  ],
  [
    { state: { kind: "working", job: "repair", progress: { phase: "verifying", percent: 12.5 } } },
    { word: "Repairing", percent: 12.5, color: "#5DDDA8" },
  ],
  [
    { state: { kind: "working", job: "install", progress: { phase: "downloading", percent: 3 } } },
    { word: "Installing", percent: 3, color: "#7CC6FF" },
  ],
  [{ state: { kind: "working", job: "teleport" } }, { word: "Working", percent: 0, color: "#7CC6FF" }],
  // The engine's 100 % is over while a move carries the player's files: no figure to show.
  [
    { state: { kind: "working", job: "move", progress: { phase: "carrying", percent: 100 } } },
    { word: "Moving", percent: null, color: "#7CC6FF" },
  ],
])("jobSummary(%j)", (view, summary) => {
  expect(jobSummary(view as JobStateLike | null)).toEqual(summary);
});
