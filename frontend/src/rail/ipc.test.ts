import { afterEach, expect, it, vi } from "vitest";
import { invoke, listen } from "./ipc";

afterEach(() => {
  delete window.__TARVO_IPC__;
  vi.useRealTimers();
});

it("waits for the bridge, then resolves and rejects as the back-end answers", async () => {
  vi.useFakeTimers();
  const early = invoke("bootstrap");
  const calls: Array<[string, unknown]> = [];
  await vi.advanceTimersByTimeAsync(50);
  window.__TARVO_IPC__ = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === "start_update") throw "Choose an install folder first.";
      return { launcherVersion: "0.1.23" };
    },
    listen: async () => () => {},
    start_dragging: async () => null,
  };
  await vi.advanceTimersByTimeAsync(20);
  await expect(early).resolves.toEqual({ launcherVersion: "0.1.23" });
  await expect(invoke("start_update", { gameId: "city" })).rejects.toBe("Choose an install folder first.");
  expect(calls).toEqual([
    ["bootstrap", {}],
    ["start_update", { gameId: "city" }],
  ]);
});

it("listen hands the payload to the handler and resolves to a stop function", async () => {
  const handlers = new Set<(p: unknown) => void>();
  window.__TARVO_IPC__ = {
    invoke: async () => null,
    listen: async (_event, handler) => {
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
    start_dragging: async () => null,
  };
  const seen: unknown[] = [];
  const stop = await listen("game-changed", (p) => seen.push(p));
  handlers.forEach((h) => h({ id: "city" }));
  stop();
  handlers.forEach((h) => h({ id: "late" }));
  expect(seen).toEqual([{ id: "city" }]);
});
