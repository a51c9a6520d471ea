import { afterEach, expect, it, vi } from "vitest";
import { extraWindowFlow } from "./extraWindow";
import { gameView, installFakeIpc, type FakeIpc } from "../testing/fakeIpc";
import type { GameView } from "../types";

let ipc: FakeIpc;
afterEach(() => ipc?.remove());

it.each([
  [{ kind: "launched" }, ["ok", "Opening another game window"], null],
  [{ kind: "busy" }, null, { kind: "busy" }],
  ["The game could not start.", ["err", "Couldn’t open another game window", "The game could not start."], null],
  // The launcher's lead repeats the title: the reason alone follows it, begun as a sentence.
  [
    "Could not start another game: it asks for the program /lib/ld.so, which is not on this computer. Install it, then try again.",
    ["err", "Couldn’t open another game window", "It asks for the program /lib/ld.so, which is not on this computer. Install it, then try again."],
    null,
  ],
])("play_another answering %j", async (answer, toast, handed) => {
  ipc = installFakeIpc({
    play_another: () => (typeof answer === "string" ? Promise.reject(answer) : answer),
  });
  const host = { showToast: vi.fn(), handlePlayOutcome: vi.fn() };
  await extraWindowFlow(host, gameView("city") as GameView);
  expect(ipc.calls).toEqual([["play_another", { gameId: "city" }]]);
  expect(host.showToast.mock.calls.map((c) => c.slice(0, (toast as string[] | null)?.length ?? 2))).toEqual(toast ? [toast] : []);
  expect(host.handlePlayOutcome.mock.calls).toEqual(handed ? [[handed]] : []);
});
