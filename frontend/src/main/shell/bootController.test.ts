// The start-up and the launcher's own update, with fake timers and a fake command bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  BootController,
  bootUpdateLateText,
  guessPlatform,
  updatePercent,
  type BootSnapshot,
} from "./bootController";
import { EventHub } from "./eventHub";
import { bootstrapView, deferred, gameView, installFakeIpc, type FakeIpc, type Handler } from "../testing/fakeIpc";

let ipc: FakeIpc;
let controller: BootController;
let hub: EventHub | undefined;
let announced: string[];
let stages: string[];
let warn: ReturnType<typeof vi.spyOn>;

const flush = () => vi.advanceTimersByTimeAsync(0);
const snap = (): BootSnapshot => controller.getSnapshot();
const never = () => new Promise(() => {});
const reject = (text: string) => () => Promise.reject(text);

function start(handlers: Record<string, Handler> = {}) {
  ipc = installFakeIpc({
    bootstrap: () => bootstrapView(),
    launcher_check_update: () => null,
    launcher_install_update: never,
    refresh_game: (a) => gameView(a.gameId as string),
    ...handlers,
  });
  announced = [];
  stages = [];
  hub?.stop();
  const events = new EventHub();
  hub = events;
  controller = new BootController(events, (v) => announced.push(v));
  controller.subscribe(() => {
    const stage = snap().boot.stage;
    if (stages[stages.length - 1] !== stage) stages.push(stage);
  });
  stages.push(snap().boot.stage);
  events.start();
  controller.start();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-13T12:00:00Z"));
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  controller?.stop();
  hub?.stop();
  ipc?.remove();
  warn.mockRestore();
  vi.useRealTimers();
  document.documentElement.removeAttribute("data-platform");
});

describe("start-up", () => {
  const offline = { kind: "offline", installedVersion: "1.4.2" };
  it.each<[string, Record<string, Handler>, string[], Partial<BootSnapshot["boot"]>]>([
    ["bootstrap rejected", { bootstrap: reject("The launcher could not start.") }, ["checking", "failed"],
      { message: "The launcher could not start." }],
    ["first view ready", {}, ["checking", "ready"], {}],
    ["first view offline, set up and installed", { refresh_game: () => gameView("city", offline) }, ["checking", "offline"],
      { canContinue: true }],
    ["first view offline, not set up", {
      bootstrap: () => bootstrapView(undefined, { setupDone: false }),
      refresh_game: () => gameView("city", offline),
    }, ["checking", "offline"], { canContinue: false }],
    ["first view offline, nothing installed", { refresh_game: () => gameView("city", offline, { installed: null }) },
      ["checking", "offline"], { canContinue: false }],
    ["first refresh rejected", { refresh_game: reject("unknown game 'city'") }, ["checking", "failed"],
      { message: "unknown game 'city'" }],
    ["no game set up", { bootstrap: () => bootstrapView([]) }, ["checking", "noGame"], {}],
    ["update check rejected", { launcher_check_update: reject("endpoints unreadable") }, ["checking", "ready"], {}],
    ["update found, installation rejected", {
      launcher_check_update: () => ({ version: "0.2.0", notes: "" }),
      launcher_install_update: reject("Download request failed with status: 404"),
    }, ["checking", "selfUpdate", "checking", "ready"], {}],
  ])("%s", async (_name, handlers, expected, fields) => {
    start(handlers);
    await flush();
    expect(stages).toEqual(expected);
    expect(snap().boot).toMatchObject(fields);
  });

  it("keeps the record, settings and games; refreshes the other games unawaited and the first awaited", async () => {
    const first = deferred();
    start({
      bootstrap: () => bootstrapView([gameView("city"), gameView("moon")]),
      refresh_game: (a) => (a.gameId === "city" ? first.promise : gameView("moon", { kind: "checking" })),
    });
    await flush();
    expect(ipc.calls.filter(([c]) => c === "refresh_game").map(([, a]) => a.gameId)).toEqual(["moon", "city"]);
    expect(snap().boot.stage).toBe("checking");
    expect(Object.keys(snap().games)).toEqual(["city", "moon"]);
    first.resolve(gameView("city", { kind: "updateAvailable" }));
    await flush();
    expect(snap().boot.stage).toBe("ready");
    expect(snap().games.city.state.kind).toBe("updateAvailable");
    expect(snap().info?.launcherVersion).toBe("0.1.23");
    expect(snap().settings?.setupDone).toBe(true);
  });

  it("a null check is up to date now; a rejected one warns and is an error", async () => {
    start();
    await flush();
    expect(snap().launcherUpdate).toEqual({ kind: "upToDate", checkedAt: Date.parse("2026-12-13T12:00:00Z") });
    controller.stop();
    start({ launcher_check_update: reject("endpoints unreadable") });
    await flush();
    expect(snap().launcherUpdate).toEqual({ kind: "error" });
    expect(warn).toHaveBeenCalledWith("launcher update check skipped:", "endpoints unreadable");
  });

  it("Retry runs the whole start-up again, launcher check first; Continue offline goes on", async () => {
    start({ refresh_game: () => gameView("city", { kind: "offline", installedVersion: "1.4.2" }) });
    await flush();
    expect(snap().boot).toEqual({ stage: "offline", canContinue: true });
    controller.retry();
    await flush();
    expect(ipc.calls.map(([c]) => c)).toEqual([
      "bootstrap", "launcher_check_update", "refresh_game",
      "bootstrap", "launcher_check_update", "refresh_game",
    ]);
    expect(stages).toEqual(["checking", "offline", "checking", "offline"]);
    controller.continueOffline();
    expect(snap().boot.stage).toBe("ready");
  });

  it("art holds the splash until it loads or for at most 3 s", async () => {
    start({ refresh_game: () => gameView("city", undefined, { content: { keyArt: "https://cdn.example/key.png" } }) });
    await vi.advanceTimersByTimeAsync(2_999);
    expect(snap().boot.stage).toBe("checking");
    await vi.advanceTimersByTimeAsync(1);
    expect(snap().boot.stage).toBe("ready");
  });

  it("game-changed replaces a game's view at any time, the last arrival winning", async () => {
    const first = deferred();
    start({ refresh_game: () => first.promise });
    await flush();
    ipc.emit("game-changed", gameView("city", { kind: "working", job: "update" }));
    expect(snap().games.city.state.kind).toBe("working");
    first.resolve(gameView("city", { kind: "ready" }));
    await flush();
    expect(snap().games.city.state.kind).toBe("ready");
    ipc.emit("game-changed", gameView("city", { kind: "playing" }));
    ipc.emit("game-changed", gameView("other", { kind: "ready" }));
    expect(snap().games.city.state.kind).toBe("playing");
    expect(Object.keys(snap().games)).toEqual(["city", "other"]);
  });

  it("game-progress replaces only the progress of a working or paused game's view", async () => {
    start({});
    await flush();
    const progress = (percent: number) => ({ job: "update", phase: "downloading", percent });
    ipc.emit("game-changed", gameView("city", { kind: "working", job: "update", progress: progress(10) }, { channel: "qa" }));
    ipc.emit("game-progress", { gameId: "city", progress: progress(42) });
    expect(snap().games.city.state).toEqual({ kind: "working", job: "update", progress: progress(42) });
    expect(snap().games.city.channel).toBe("qa");
    ipc.emit("game-changed", gameView("city", { kind: "paused", job: "update", progress: progress(42) }));
    ipc.emit("game-progress", { gameId: "city", progress: progress(43) });
    expect(snap().games.city.state).toEqual({ kind: "paused", job: "update", progress: progress(43) });
    // Late progress after the job ended, or for a game not held, changes nothing.
    ipc.emit("game-changed", gameView("city", { kind: "ready", installedVersion: "1.4.3" }));
    const before = snap();
    ipc.emit("game-progress", { gameId: "city", progress: progress(99) });
    ipc.emit("game-progress", { gameId: "other", progress: progress(99) });
    expect(snap()).toBe(before);
  });

  it("sets the platform word: a guess from the user agent, then the record's", async () => {
    const record = deferred();
    start({ bootstrap: () => record.promise });
    expect(document.documentElement.getAttribute("data-platform")).toBe(guessPlatform(navigator.userAgent));
    record.resolve({ ...bootstrapView(), platform: "windows" });
    await flush();
    expect(document.documentElement.getAttribute("data-platform")).toBe("windows");
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) QtWebEngine/6.4.2 Chrome/102.0.5005.177", "linux"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "macos"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
  ])("guessPlatform(%s) = %s", (agent, word) => {
    expect(guessPlatform(agent)).toBe(word);
  });
});

describe("the launcher's own update", () => {
  const update = () => ({ version: "0.2.0", notes: "Faster" });

  it("during start-up: progress in percent, Restarting…, and after 10 s without a restart the start-up goes on with the update available", async () => {
    const install = deferred();
    start({ launcher_check_update: update, launcher_install_update: () => install.promise });
    await flush();
    expect(snap().boot).toEqual({ stage: "selfUpdate", percent: 0 });
    expect(snap().launcherUpdate).toEqual({ kind: "installing", percent: 0 });
    ipc.emit("launcher-update-progress", { downloaded: 42, total: 100 });
    expect(snap().boot).toEqual({ stage: "selfUpdate", percent: 42 });
    expect(snap().launcherUpdate).toEqual({ kind: "installing", percent: 42 });
    install.resolve(null);
    await flush();
    expect(snap().boot.stage).toBe("restarting");
    await vi.advanceTimersByTimeAsync(9_999);
    expect(snap().boot.stage).toBe("restarting");
    expect(ipc.count("refresh_game")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(stages).toEqual(["checking", "selfUpdate", "restarting", "checking", "ready"]);
    expect(snap().installing).toBe(false);
    expect(snap().launcherUpdate).toEqual({ kind: "available", version: "0.2.0", notes: "Faster" });
  });

  it("a failed installation during start-up warns, is an error, and the start-up goes on to the games", async () => {
    start({ launcher_check_update: update, launcher_install_update: reject("Download request failed with status: 404") });
    await flush();
    expect(warn).toHaveBeenCalledWith("launcher update failed:", "Download request failed with status: 404");
    expect(snap().launcherUpdate).toEqual({ kind: "error" });
    expect(snap().installing).toBe(false);
    expect(snap().boot.stage).toBe("ready");
    expect(ipc.count("refresh_game")).toBe(1);
  });

  it("start-up waits 5 minutes at most for an update that keeps trickling, then goes on; its late end leaves the page", async () => {
    const install = deferred();
    start({ launcher_check_update: update, launcher_install_update: () => install.promise });
    await flush();
    ipc.emit("launcher-update-progress", { downloaded: 1, total: 100 });
    await vi.advanceTimersByTimeAsync(299_999);
    expect(snap().boot).toEqual({ stage: "selfUpdate", percent: 1 });
    expect(ipc.count("refresh_game")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(warn).toHaveBeenCalledWith("launcher update failed:", bootUpdateLateText);
    expect(stages).toEqual(["checking", "selfUpdate", "checking", "ready"]);
    expect(snap().launcherUpdate).toEqual({ kind: "error" });
    expect(ipc.count("refresh_game")).toBe(1);
    // Still installing behind the page: no second download starts.
    await controller.installLauncher();
    expect(ipc.count("launcher_install_update")).toBe(1);

    install.reject("Operation too slow. Less than 1 bytes/sec transferred the last 20 seconds");
    await flush();
    expect(snap().boot.stage).toBe("ready");
    expect(snap().installing).toBe(false);
    expect(snap().launcherUpdate).toEqual({ kind: "error" });
  });

  it.each([
    ["rejected", reject("disk full"), 0, { kind: "error" }],
    ["resolved without a restart", () => null, 10_000, { kind: "available", version: "0.2.0" }],
  ])("after start-up, an installation %s returns the page to ready", async (_name, outcome, wait, state) => {
    start();
    await flush();
    ipc.handlers.launcher_check_update = update;
    await controller.checkLauncher();
    ipc.handlers.launcher_install_update = outcome as Handler;
    const done = controller.installLauncher();
    expect(snap().boot).toEqual({ stage: "selfUpdate", percent: 0 });
    await vi.advanceTimersByTimeAsync(wait);
    await done;
    expect(snap().boot.stage).toBe("ready");
    expect(snap().launcherUpdate).toMatchObject(state);
    expect(ipc.count("bootstrap")).toBe(1);
  });

  it.each([
    [{ downloaded: 50, total: 200 }, 25],
    [{ downloaded: 140, total: 100 }, 100],
    [{ downloaded: -5, total: 100 }, 0],
    [{ downloaded: 50, total: null }, 0],
    [{ downloaded: 50, total: 0 }, 0],
    [{ downloaded: 50 }, 0],
    [null, 0],
  ])("updatePercent(%j) = %d", (progress, percent) => {
    expect(updatePercent(progress)).toBe(percent);
  });

  it("checks every 30 minutes; an answer sets available, null and failures change nothing, installing is never overwritten", async () => {
    start();
    await flush();
    const before = snap().launcherUpdate;
    ipc.handlers.launcher_check_update = reject("offline");
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(ipc.count("launcher_check_update")).toBe(2);
    expect(snap().launcherUpdate).toBe(before);

    const late = deferred();
    ipc.handlers.launcher_check_update = () => late.promise;
    await vi.advanceTimersByTimeAsync(1_800_000);
    void controller.installLauncher();
    late.resolve(update());
    await flush();
    expect(snap().launcherUpdate).toEqual({ kind: "installing", percent: 0 });
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(ipc.count("launcher_check_update")).toBe(3); // none while installing
  });

  it("announces an update once per version and only while ready", async () => {
    start({ refresh_game: () => gameView("city", { kind: "offline", installedVersion: "1.4.2" }) });
    await flush();
    ipc.handlers.launcher_check_update = update;
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(snap().launcherUpdate).toMatchObject({ kind: "available", version: "0.2.0" });
    expect(announced).toEqual([]);
    controller.continueOffline();
    expect(announced).toEqual(["0.2.0"]);
    await vi.advanceTimersByTimeAsync(1_800_000);
    await controller.checkLauncher();
    expect(announced).toEqual(["0.2.0"]);
    ipc.handlers.launcher_check_update = () => ({ version: "0.3.0", notes: null });
    expect(await controller.checkLauncher()).toEqual({ version: "0.3.0", notes: null });
    expect(announced).toEqual(["0.2.0", "0.3.0"]);
  });

  it("checkLauncher: checking, then available, up to date or error", async () => {
    start();
    await flush();
    const answer = deferred();
    ipc.handlers.launcher_check_update = () => answer.promise;
    const check = controller.checkLauncher();
    expect(snap().launcherUpdate).toEqual({ kind: "checking" });
    answer.resolve(null);
    expect(await check).toBeNull();
    expect(snap().launcherUpdate.kind).toBe("upToDate");
    ipc.handlers.launcher_check_update = reject("no network");
    expect(await controller.checkLauncher()).toBeNull();
    expect(snap().launcherUpdate).toEqual({ kind: "error" });
  });
});

it("a stop between two starts (a remount) leaves one working start-up", async () => {
  start();
  controller.stop();
  controller.start();
  await flush();
  expect(snap().boot.stage).toBe("ready");
  ipc.emit("game-changed", gameView("city", { kind: "playing" }));
  expect(snap().games.city.state.kind).toBe("playing");
});
