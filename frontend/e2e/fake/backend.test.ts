// The fake back-end itself (in jsdom): argument decoding with the launcher's texts, state that
// follows the calls, and the test's controls.
import { beforeEach, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { commands, defaultFixtures } from "./index";

type Fake = {
  calls(): { cmd: string; args: unknown }[];
  replace(cmd: string, v: unknown): void;
  reject(cmd: string, e: unknown): void;
  delay(cmd: string, ms: number): void;
  hold(cmd: string): void;
  release(cmd: string): void;
  restore(cmd: string): void;
  emit(event: string, payload: unknown): void;
  state(): { settings: Record<string, unknown>; pet: unknown };
};
let ipc: { invoke(cmd: string, args?: unknown): Promise<unknown>; listen(e: string, h: (p: unknown) => void): Promise<() => void> };
let fake: Fake;

beforeEach(() => {
  // A fresh window each time: the fake defines its handle once per page.
  const w = {} as Record<string, unknown>;
  w.__TARVO_FAKE_SETUP__ = { commands, fixtures: defaultFixtures() };
  new Function("window", readFileSync(join(__dirname, "backend.js"), "utf8"))(w);
  ipc = w.__TARVO_IPC__ as typeof ipc;
  fake = w.__TARVO_FAKE__ as Fake;
});

it.each([
  ["Bootstrap", {}, "command Bootstrap not found"],
  ["bootstrap ", {}, "command bootstrap  not found"],
  ["start", {}, "command start not found"],
  ["start_update", {}, "invalid argument `gameId` of command start_update: command start_update missing required key gameId"],
  ["start_update", { gameId: 5 }, "invalid argument `gameId` of command start_update: invalid type: integer `5`, expected a string"],
  ["start_update", { gameId: null }, "invalid argument `gameId` of command start_update: invalid type: null, expected a string"],
  ["update_settings", { patch: [] }, "invalid argument `patch` of command update_settings: invalid type: sequence, expected struct SettingsPatch"],
  ["pet_dragging", { on: "yes" }, 'invalid argument `on` of command pet_dragging: invalid type: string "yes", expected a boolean'],
])("%s %j is refused", async (cmd, args, text) => {
  await expect(ipc.invoke(cmd, args)).rejects.toBe(text);
});

it("decodes optional texts, whole and fractional numbers, and ignores extra keys", async () => {
  await expect(ipc.invoke("set_channel", { gameId: "city", channel: null })).resolves.toMatchObject({ channel: "live" });
  await expect(ipc.invoke("set_channel", { gameId: "city" })).resolves.toMatchObject({ channel: "live" });
  await expect(ipc.invoke("set_channel", { gameId: "city", channel: "qa", extra: 1 })).resolves.toMatchObject({ channel: "qa" });
  await ipc.invoke("pet_hitbox", { x: 1, y: 2.5, w: 30, h: 40.25 });
  expect(fake.state().pet).toEqual({ hitbox: { x: 1, y: 2.5, w: 30, h: 40.25 }, dragging: false });
});

it("keeps state across calls and tells listeners of changed games", async () => {
  const seen: unknown[] = [];
  const stop = await ipc.listen("game-changed", (v) => seen.push((v as { state: { kind: string } }).state.kind));
  await ipc.invoke("start_update", { gameId: "city" });
  await ipc.invoke("pause_job", { gameId: "city" });
  stop();
  await ipc.invoke("resume_job", { gameId: "city" });
  expect(seen).toEqual(["working", "paused"]);
  await expect(ipc.invoke("start_update", { gameId: "city" })).rejects.toBe("Another job is already running for this game.");
  await expect(ipc.invoke("start_install", { gameId: "elsewhere" })).rejects.toBe("Choose an install folder first.");
  await ipc.invoke("complete_setup", { startWithWindows: true });
  expect(fake.state().settings).toMatchObject({ setupDone: true, startWithWindows: true });
  await expect(ipc.invoke("bootstrap")).resolves.toMatchObject({ launcherVersion: "0.1.23", firstRun: false, platform: "linux" });
});

it("lets a test replace, reject, delay and hold answers, emit events and read the calls", async () => {
  fake.replace("list_drives", []);
  await expect(ipc.invoke("list_drives")).resolves.toEqual([]);
  fake.reject("list_drives", "No drives.");
  await expect(ipc.invoke("list_drives")).rejects.toBe("No drives.");
  fake.restore("list_drives");
  fake.delay("get_news", 30);
  const order: string[] = [];
  await Promise.all([
    ipc.invoke("get_news", { gameId: "city" }).then(() => order.push("news")),
    ipc.invoke("list_drives").then(() => order.push("drives")),
  ]);
  expect(order).toEqual(["drives", "news"]);
  fake.hold("list_drives");
  const held = ipc.invoke("list_drives").then(() => order.push("held drives"));
  await ipc.invoke("get_news", { gameId: "city" }).then(() => order.push("news"));
  expect(order).toEqual(["drives", "news", "news"]);
  fake.release("list_drives");
  await held;
  expect(order).toEqual(["drives", "news", "news", "held drives"]);
  const got: unknown[] = [];
  await ipc.listen("launcher-update-progress", (p) => got.push(p));
  fake.emit("launcher-update-progress", { downloaded: 10, total: null });
  expect(got).toEqual([{ downloaded: 10, total: null }]);
  expect(fake.calls().map((c) => c.cmd)).toEqual([
    "list_drives", "list_drives", "get_news", "list_drives", "list_drives", "get_news",
  ]);
});
