import { afterEach, expect, it, vi } from "vitest";
import { extraWindowFlow } from "./extraWindow";
import { gameView, installFakeIpc, type FakeIpc } from "../testing/fakeIpc";
import type { GameView } from "../types";

let ipc: FakeIpc;
afterEach(() => ipc?.remove());

it.each([
  [{ kind: "launched" }, ["ok", "Opening another game window"], null],
  [{ kind: "busy" }, null, { kind: "busy" }],
  ["The game could not start.", ["err", "Couldn’t open another game window"], null],
])("play_another answering %j", async (answer, toast, handed) => {
  ipc = installFakeIpc({
    play_another: () => (typeof answer === "string" ? Promise.reject(answer) : answer),
  });
  const host = { showToast: vi.fn(), handlePlayOutcome: vi.fn() };
  await extraWindowFlow(host, gameView("city") as GameView);
  expect(ipc.calls).toEqual([["play_another", { gameId: "city" }]]);
  expect(host.showToast.mock.calls.map((c) => [c[0], c[1]])).toEqual(toast ? [toast] : []);
  expect(host.handlePlayOutcome.mock.calls).toEqual(handed ? [[handed]] : []);
});
