// The event hub over the fake command bridge: one subscription per event whatever the number of
// features, each payload handed to every feature, and nothing left subscribed after a stop.
import { afterEach, expect, it } from "vitest";
import { EventHub, mainEvents } from "./eventHub";
import { installFakeIpc, type FakeIpc } from "../testing/fakeIpc";

let ipc: FakeIpc;
let hub: EventHub;

afterEach(() => {
  delete (window as { reportError?: unknown }).reportError;
  hub?.stop();
  ipc?.remove();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

it("subscribes once per event and hands each payload to every feature in order, until removed", async () => {
  ipc = installFakeIpc({});
  hub = new EventHub();
  const seen: string[] = [];
  const offFirst = hub.on("job-finished", (e) => seen.push(`first ${e.kind}`));
  hub.start();
  hub.start();
  hub.on("job-finished", (e) => seen.push(`second ${e.kind}`));
  hub.on("game-changed", (v) => seen.push(`view ${v.id}`));
  hub.on("game-progress", (p) => seen.push(`progress ${p.gameId}`));
  await settle();
  expect(mainEvents.map((e) => ipc.listeners(e))).toEqual(mainEvents.map(() => 1));

  ipc.emit("job-finished", { gameId: "city", kind: "install" });
  ipc.emit("game-changed", { id: "city" });
  ipc.emit("game-progress", { gameId: "city", progress: {} });
  offFirst();
  ipc.emit("job-finished", { gameId: "city", kind: "repair" });
  expect(seen).toEqual(["first install", "second install", "view city", "progress city", "second repair"]);
});

it("a failing feature neither stops the others nor goes unreported", async () => {
  ipc = installFakeIpc({});
  hub = new EventHub();
  const seen: string[] = [];
  hub.on("game-exited", () => {
    throw new Error("broken feature");
  });
  hub.on("game-exited", (e) => seen.push(e.gameId));
  hub.start();
  await settle();
  const reported: unknown[] = [];
  window.reportError = (error: unknown) => void reported.push(error);
  ipc.emit("game-exited", { gameId: "city", seconds: 3 });
  expect(seen).toEqual(["city"]);
  expect(reported.map(String)).toEqual(["Error: broken feature"]);
});

it("a stop, even before the bridge answered, leaves no subscription; a new start takes them again", async () => {
  ipc = installFakeIpc({});
  hub = new EventHub();
  const seen: unknown[] = [];
  hub.on("play-outcome", (o) => seen.push(o));
  hub.start();
  hub.stop();
  await settle();
  expect(mainEvents.map((e) => ipc.listeners(e))).toEqual(mainEvents.map(() => 0));
  hub.start();
  await settle();
  ipc.emit("play-outcome", { status: "started" });
  hub.stop();
  ipc.emit("play-outcome", { status: "late" });
  expect(seen).toEqual([{ status: "started" }]);
  expect(mainEvents.map((e) => ipc.listeners(e))).toEqual(mainEvents.map(() => 0));
});
