// The main action's commands, the retry rule, every play outcome and the cancel confirmation,
// against a fake bridge.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { DialogSpec } from "../shell/InfoDialog";
import { gameView, installFakeIpc, type FakeIpc } from "../testing/fakeIpc";
import type { GameView } from "../types";
import { GameActions, type PlayOutcome } from "./gameActions";

let ipc: FakeIpc;
let game: GameView | null;
let dialogs: DialogSpec[];
let toasts: string[];
let launching: boolean[];
let wizard: number;
let actions: GameActions;

const settle = () => new Promise((r) => setTimeout(r, 0));
const sent = () => ipc.calls.map(([cmd]) => cmd);

beforeEach(() => {
  ipc = installFakeIpc({
    start_install: () => null,
    start_update: () => null,
    start_repair: () => null,
    pause_job: () => null,
    resume_job: () => null,
    cancel_job: () => null,
    dismiss_error: () => null,
    refresh_game: () => game,
    play: () => ({ kind: "launched" }),
    end_stuck_game: () => ({ kind: "stuck", copies: 1 }),
    open_url: () => null,
  });
  game = gameView("city") as GameView;
  dialogs = [];
  toasts = [];
  launching = [];
  wizard = 0;
  actions = new GameActions({
    game: () => game,
    showToast: (tone, title, body) => toasts.push([tone, title, body].filter(Boolean).join(" | ")),
    errorToast: (title) => (error) => toasts.push(`err | ${title} | ${String(error)}`),
    openDialog: (spec) => dialogs.push(spec),
    setLaunching: (on) => launching.push(on),
    openWizardAgain: () => wizard++,
  });
});

afterEach(() => ipc.remove());

describe("runMainAction", () => {
  it.each([
    ["install", "start_install"],
    ["update", "start_update"],
    ["pause", "pause_job"],
    ["resume", "resume_job"],
  ] as const)("%s sends %s; a failure says That didn’t work", async (kind, cmd) => {
    actions.runMainAction(kind);
    await settle();
    expect(sent()).toEqual([cmd]);
    ipc.handlers[cmd] = () => Promise.reject("disk on fire");
    actions.runMainAction(kind);
    await settle();
    expect(toasts).toEqual(["err | That didn’t work | disk on fire"]);
  });

  it("install without a folder opens the wizard again; disabled kinds do nothing", async () => {
    game = { ...game!, installDir: null };
    actions.runMainAction("install");
    for (const kind of ["launching", "playing", "verifying", "maintenance", "checking"] as const) actions.runMainAction(kind);
    await settle();
    expect([wizard, sent()]).toEqual([1, []]);
  });

  it.each(["install", "update", "repair", "move"])("retry resumes the %s an error names", async (job) => {
    // A job's failure, in this window's lifetime or kept from before the launcher started.
    game = gameView("city", { kind: "error", message: "no space", code: "io", job }) as GameView;
    actions.runMainAction("retry");
    await settle();
    expect(sent()).toEqual(["resume_job"]);
  });

  it("retry on an error that names no job dismisses it and then refreshes", async () => {
    // A check's error (a channel the server stopped publishing) names no job: Retry checks again.
    game = gameView("city", { kind: "error", message: "This game is not available on this channel yet.", code: "notPublished", job: null }) as GameView;
    actions.runMainAction("retry");
    await settle();
    expect(sent()).toEqual(["dismiss_error", "refresh_game"]);

    // Offline has no job to resume.
    ipc.calls.splice(0);
    game = gameView("city", { kind: "offline", installedVersion: null }) as GameView;
    actions.runMainAction("retry");
    await settle();
    expect(sent()).toEqual(["dismiss_error", "refresh_game"]);
  });

  it("play raises the launching flag until the answer, and a failure says Couldn’t start the game", async () => {
    await actions.playGame();
    ipc.handlers.play = () => Promise.reject("no executable");
    await actions.playGame();
    expect(launching).toEqual([true, false, true, false]);
    expect(toasts).toEqual(["err | Couldn’t start the game | no executable"]);
  });

  // The launcher's sentence leads with what the title says: told once, the reason begun as a
  // sentence (a path or the system's own text as it is). Ending a stuck copy starts the game too.
  const asks = "it asks for the program /lib64/ld-linux-x86-64.so.2, which is not on this computer. Install it, then try again.";
  const moved = "/g/bin/game was moved or replaced just before the start. Try again; if it happens again, run Verify & repair.";
  it.each([
    ["play", `Could not start the game: ${asks}`, `err | Couldn’t start the game | I${asks.slice(1)}`],
    ["play", `Could not start the game: ${moved}`, `err | Couldn’t start the game | ${moved}`],
    ["play", "Could not start the game: No such file or directory (os error 2)", "err | Couldn’t start the game | No such file or directory (os error 2)"],
    ["play", "The install is damaged; run Verify & repair.", "err | Couldn’t start the game | The install is damaged; run Verify & repair."],
    ["end_stuck_game", `Could not start the game: ${asks}`, `err | Couldn’t start the game | I${asks.slice(1)}`],
    ["end_stuck_game", "The stuck copy would not end.", "err | Couldn’t end the stuck game | The stuck copy would not end."],
  ])("a failed %s answering %j reads what failed once", async (cmd, answer, toast) => {
    ipc.handlers[cmd] = () => Promise.reject(answer);
    if (cmd === "play") await actions.playGame();
    else {
      actions.handlePlayOutcome({ kind: "stuck", copies: 1 });
      dialogs.at(-1)!.primary.run!();
      await settle();
    }
    expect(toasts).toEqual([toast]);
  });
});

describe("handlePlayOutcome", () => {
  const outcome = (o: PlayOutcome) => {
    actions.handlePlayOutcome(o);
    return dialogs.at(-1);
  };

  it("updateRequired: the size in the row and on the button, which starts the update", async () => {
    const d = outcome({ kind: "updateRequired", version: "1.5.0", downloadBytes: 700_000_000 })!;
    expect([d.tone, d.icon, d.title, d.body]).toEqual([
      "sky", "download", "A new update is required to play",
      "Version 1.5.0 is out. Update now and you’ll be back in the city in no time.",
    ]);
    expect(d.rows).toEqual([{ k: "Download", v: "700 MB" }]);
    expect([d.primary.label, d.secondary?.label]).toEqual(["Update now · 700 MB", "Later"]);
    ipc.handlers.start_update = () => Promise.reject("busy");
    d.primary.run!();
    await settle();
    expect(toasts).toEqual(["err | Couldn’t start the update | busy"]);
  });

  it("maintenance: countdown and Expected back only with an end; Server status only with a status link", () => {
    const bare = outcome({ kind: "maintenance", message: "Fixing the bridge", endsAt: null })!;
    expect([bare.quote, bare.countdownTo, bare.rows, bare.secondary]).toEqual(["Fixing the bridge", null, [], null]);
    game = { ...game!, links: { status: "https://status.example" } };
    const timed = outcome({ kind: "maintenance", message: "m", endsAt: "2026-12-13T15:30:00Z" })!;
    expect(timed.countdownTo).toBe(Date.parse("2026-12-13T15:30:00Z"));
    expect(timed.rows).toEqual([{ k: "Expected back", v: "3:30 PM" }]);
    expect([timed.primary.label, timed.primary.tone, timed.secondary?.label]).toEqual(["Got it", "acc", "Server status"]);
  });

  it.each([
    [1, "We found 1 damaged file"],
    [3, "We found 3 damaged files"],
  ])("repairNeeded with %i", async (files, title) => {
    const d = outcome({ kind: "repairNeeded", files })!;
    expect([d.title, d.primary.label, d.secondary?.label]).toEqual([title, "Repair", "Not now"]);
    d.primary.run!();
    await settle();
    expect(sent()).toEqual(["start_repair"]);
  });

  it("stuck: one or many copies; End it and play loops through the handler", async () => {
    expect(outcome({ kind: "stuck", copies: 2 })!.title).toBe("Copies of the game are stuck");
    const d = outcome({ kind: "stuck", copies: 1 })!;
    expect(d.title).toBe("A copy of the game is stuck");
    d.primary.run!();
    await settle();
    expect(sent()).toEqual(["end_stuck_game"]);
    expect(dialogs.length).toBe(3);
    expect(dialogs[2].title).toBe("A copy of the game is stuck");
  });

  it("toasts and the wizard; launched and no game do nothing", () => {
    actions.handlePlayOutcome({ kind: "launched" });
    actions.handlePlayOutcome({ kind: "alreadyRunning" });
    actions.handlePlayOutcome({ kind: "busy" });
    actions.handlePlayOutcome({ kind: "notInstalled" });
    game = null;
    actions.handlePlayOutcome({ kind: "busy" });
    expect(toasts).toEqual(["info | The game is already running", "info | Finishing a download first | Play as soon as it’s done."]);
    expect([wizard, dialogs.length]).toEqual([1, 0]);
  });
});

describe("cancel confirmation", () => {
  it("a move speaks of the move, follows its figures and closes when the move has ended", async () => {
    const moving = (doneBytes: number) => ({ kind: "working", job: "move", progress: { doneBytes, totalBytes: 4 * 1e9 } });
    game = gameView("city", moving(1e9)) as GameView;
    actions.confirmCancel();
    const d = dialogs[0];
    expect([d.title, d.rows, d.primary.label]).toEqual(["Cancel the move?", [{ k: "Copied", v: "1.00 GB of 4.00 GB" }], "Cancel the move"]);
    expect(d.body).not.toMatch(/download/i);
    expect(d.follow!(gameView("city", moving(2 * 1e9)) as GameView)!.rows).toEqual([{ k: "Copied", v: "2.00 GB of 4.00 GB" }]);
    expect(d.follow!(gameView("city", { kind: "paused", job: "move", progress: null }) as GameView)!.title).toBe("Cancel the move?");
    expect(d.follow!(gameView("city", { kind: "ready", installedVersion: "1.4.2" }) as GameView)).toBeNull();
    expect(d.follow!(gameView("other", moving(0)) as GameView)).toBeNull();
    d.primary.run!();
    await settle();
    expect(sent()).toEqual(["cancel_job"]);
  });


  it.each([
    ["install with an amount", { kind: "working", job: "install", progress: { doneBytes: 1e9, totalBytes: 4 * 1e9 } }, "Cancel the install?", [{ k: "Downloaded", v: "1.00 GB of 4.00 GB" }]],
    ["paused update without a total", { kind: "paused", job: "update", progress: { totalBytes: 0 } }, "Cancel the download?", []],
  ])("%s", async (_, state, title, rows) => {
    game = gameView("city", state) as GameView;
    actions.confirmCancel();
    const d = dialogs[0];
    expect([d.tone, d.icon, d.title, d.rows, d.primary.label, d.secondary?.label]).toEqual(["coral", "x", title, rows, "Cancel download", "Keep going"]);
    ipc.handlers.cancel_job = () => Promise.reject("too late");
    d.primary.run!();
    await settle();
    expect(toasts).toEqual(["err | Couldn’t cancel | too late"]);
  });
});
