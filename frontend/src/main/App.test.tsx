// The shell's page state and timers, rendered in jsdom with fake timers and a fake bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { App } from "./App";
import type { ShellServices } from "./shell/ShellContext";
import { openKey } from "./qa/qaStorage";
import { ticketToast } from "./shell/ticketToast";
import { bootstrapView, deferred, gameView, installFakeIpc, type FakeIpc, type Handler } from "./testing/fakeIpc";

let ipc: FakeIpc;
let shell: ShellServices;
let visibility: "visible" | "hidden";

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function mount(handlers: Record<string, Handler> = {}) {
  ipc = installFakeIpc({
    bootstrap: () => bootstrapView(),
    launcher_check_update: () => null,
    refresh_game: (a) => gameView(a.gameId as string),
    get_news: () => [],
    get_history: () => ({ entries: [{ buildId: "b-0412", title: "Snow days" }] }),
    report_tickets: () => [],
    refresh_tickets: () => ({ tickets: [], changed: [] }),
    update_settings: (a) => ({ setupDone: true, closeToTray: false, ...(a.patch as object) }),
    ...handlers,
  });
  (window as unknown as { __TARVO_FAKE__: unknown }).__TARVO_FAKE__ = { attachShell: (s: ShellServices) => (shell = s) };
  render(<App />);
  await advance(0);
}

function setVisibility(state: "visible" | "hidden") {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
}

const toastTitles = () => Array.from(document.querySelectorAll(".tv-toast-title")).map((e) => e.textContent);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-13T12:00:00Z"));
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
});

afterEach(() => {
  cleanup();
  ipc?.remove();
  localStorage.removeItem(openKey);
  delete (window as unknown as { __TARVO_FAKE__?: unknown }).__TARVO_FAKE__;
  vi.useRealTimers();
});

describe("what fills the window", () => {
  it.each([
    [{}, "home", null],
    [{ setupDone: false }, "setup", "firstRun"],
  ])("settings %j show %s", async (settings, page, mode) => {
    await mount({ bootstrap: () => bootstrapView(undefined, settings) });
    const shown = document.querySelector("[data-page]")!;
    expect(shown.getAttribute("data-page")).toBe(page);
    expect(shown.getAttribute("data-mode")).toBe(mode);
  });

  // As the README's configuration section says: a later game is kept but nothing shows it.
  it("a configuration of two games shows the first only, and nothing names the second", async () => {
    await mount({ bootstrap: () => bootstrapView([gameView("city"), gameView("Harbour Nights")]) });
    expect(document.body.textContent).toContain("Tarvo City");
    expect(document.body.textContent).not.toContain("Harbour Nights");
    // Kept: checked with the first.
    expect(ipc.calls.filter(([cmd]) => cmd === "refresh_game").map(([, a]) => a)).toContainEqual({ gameId: "Harbour Nights" });
  });

  it("choose folder shows the wizard in folder-only mode, again mode otherwise; gear and pill hide with it", async () => {
    await mount();
    expect(screen.getByLabelText("Settings")).toBeTruthy();
    act(() => shell.chooseFolder());
    expect(document.querySelector("[data-page=setup]")!.getAttribute("data-mode")).toBe("folderOnly");
    expect(screen.queryByLabelText("Settings")).toBeNull();
    act(() => {
      shell.setFolderOnly(false);
      shell.setWizardAgain(true);
    });
    expect(document.querySelector("[data-page=setup]")!.getAttribute("data-mode")).toBe("again");
  });

  it("the splash shows until the first view is known", async () => {
    const first = deferred();
    await mount({ refresh_game: () => first.promise });
    expect(document.querySelector(".tv-splash")).not.toBeNull();
    first.resolve(gameView("city"));
    await advance(0);
    expect(document.querySelector(".tv-splash")).toBeNull();
    expect(document.querySelector("[data-page=home]")).not.toBeNull();
  });
});

describe("toasts", () => {
  it("keep the three newest; each leaves 6 s after it came; an action closes its toast first", async () => {
    await mount();
    act(() => shell.showToast("ok", "one"));
    await advance(2_000);
    act(() => {
      shell.showToast("info", "two");
      shell.showToast("err", "three", "body");
      shell.showToast("ok", "four");
    });
    expect(toastTitles()).toEqual(["two", "three", "four"]);
    // "one" was pushed out; its timer, due now, takes nothing else with it.
    await advance(4_000);
    expect(toastTitles()).toEqual(["two", "three", "four"]);
    await advance(1_999);
    expect(toastTitles()).toEqual(["two", "three", "four"]);
    await advance(1);
    expect(toastTitles()).toEqual([]);

    // Closing first leaves room: the action's own toast does not push out the oldest.
    act(() => {
      shell.showToast("ok", "a");
      shell.showToast("ok", "five", undefined, { label: "Play", run: () => shell.showToast("ok", "seven") });
      shell.showToast("ok", "six");
    });
    fireEvent.click(document.querySelector(".tv-toast-action")!);
    expect(toastTitles()).toEqual(["a", "six", "seven"]);
    act(() => shell.showToast("ok", "eight"));
    expect(toastTitles()).toEqual(["six", "seven", "eight"]);
    await advance(6_000);
    act(() => shell.showToast("ok", "nine"));
    fireEvent.click(screen.getByLabelText("Dismiss"));
    expect(toastTitles()).toEqual([]);
  });

  it("one that stays outlives its 6 s and newer toasts, and goes when dismissed", async () => {
    await mount();
    act(() => {
      shell.showToast("info", "stays", "files left behind", undefined, { stays: true });
      for (const title of ["b", "c", "d"]) shell.showToast("ok", title);
    });
    expect(toastTitles()).toEqual(["stays", "c", "d"]);
    await advance(60_000);
    expect(toastTitles()).toEqual(["stays"]);
    fireEvent.click(screen.getByLabelText("Dismiss"));
    expect(toastTitles()).toEqual([]);
  });

  it("a failed settings change shows the error toast with the back-end's sentence", async () => {
    await mount({ update_settings: () => Promise.reject("Can't save settings.json: disk full") });
    await act(() => shell.patchSettings({ closeToTray: false }));
    expect(toastTitles()).toEqual(["Couldn’t save that setting"]);
    expect(document.querySelector(".tv-toast-body")!.textContent).toBe("Can't save settings.json: disk full");
  });

  it("the launcher update toast restarts into the installation", async () => {
    await mount();
    ipc.handlers.launcher_check_update = () => ({ version: "0.2.0", notes: "" });
    ipc.handlers.launcher_install_update = () => new Promise(() => {});
    await act(() => shell.checkLauncher());
    expect(toastTitles()).toEqual(["Launcher update ready"]);
    expect(document.querySelector(".tv-toast-body")!.textContent).toBe("Restart to finish updating. Takes a few seconds.");
    expect(screen.getByLabelText("Settings").getAttribute("title")).toBe("Settings · Launcher update ready");
    fireEvent.click(screen.getByText("Restart"));
    await advance(0);
    expect(ipc.count("launcher_install_update")).toBe(1);
    expect(document.querySelector(".tv-splash-text")!.textContent).toBe("Updating the launcher… 0%");
  });
});

describe("the QA tools", () => {
  it("Check now's offer of a new build of the followed channel goes once Update is pressed", async () => {
    localStorage.setItem(openKey, "1");
    const qa = (state: Record<string, unknown>) => gameView("city", state, { channel: "qa" });
    const offered = { kind: "updateAvailable", installedVersion: "1.4.2", latestVersion: "1.6.0", downloadBytes: 1, required: false };
    await mount({
      bootstrap: () => bootstrapView([qa({ kind: "ready", installedVersion: "1.4.2" })]),
      refresh_game: () => qa(offered),
      qa_builds: () => [],
    });
    fireEvent.click(screen.getByRole("button", { name: "Check now" }));
    await advance(0);
    await act(async () => ipc.emit("game-changed", qa(offered)));
    expect(toastTitles()).toEqual(["New QA build"]);
    await act(async () => ipc.emit("game-changed", qa({ kind: "working", job: "update", progress: null })));
    expect(toastTitles()).toEqual([]);
  });
});

describe("back-end events", () => {
  it("are each subscribed once for the whole page and dropped when it goes; a finished install toasts once", async () => {
    await mount();
    const events = ["game-changed", "game-progress", "job-finished", "play-outcome", "game-exited", "launcher-update-progress"];
    expect(events.map((e) => ipc.listeners(e))).toEqual([1, 1, 1, 1, 1, 1]);
    await act(async () => ipc.emit("job-finished", { gameId: "city", kind: "install" }));
    expect(toastTitles()).toEqual(["All set!"]);
    cleanup();
    expect(events.map((e) => ipc.listeners(e))).toEqual([0, 0, 0, 0, 0, 0]);
  });
});

describe("the reason a job stopped, kept from before the launcher started", () => {
  const sentence = "could not replace /home/player/Games/Tarvo City/notes.txt: it is a file that is not part of the game; move it elsewhere and try again";
  const kept = { kind: "error", message: sentence, code: "io", retryable: true, job: "update" };
  const card = () => [document.querySelector(".tv-errorcard-title")?.textContent, document.querySelector(".tv-errorcard-body")?.textContent];

  it("is told once and stays in sight on the home page, in its card and Retry's tooltip, while the error lasts", async () => {
    await mount({ refresh_game: (a) => gameView(a.gameId as string, kept) });
    expect(toastTitles()).toEqual(["Couldn’t update the game"]);
    await advance(60_000);
    expect(toastTitles()).toEqual([]);
    expect(card()).toEqual(["The update stopped", sentence]);
    expect(document.querySelector(".tv-action")!.getAttribute("title")).toBe(sentence);
    await act(async () => ipc.emit("game-changed", gameView("city", { kind: "paused", job: "update" })));
    expect(document.querySelector(".tv-errorcard")).toBeNull();
  });

  // The toast tells what the card then shows, once: an error whose sentence changed meanwhile is
  // the card's alone, and showing the window again tells nothing more.
  it.each([
    ["told when a window started hidden is first shown", kept, sentence],
    ["not told when it went before the window was shown", { kind: "paused", job: "update" }, null],
    ["not told with its old sentence when that changed before the window was shown",
      { ...kept, message: "could not read /home/player/Games/Tarvo City/data.pak: Input/output error" }, null],
  ])("%s", async (_name, then, told) => {
    setVisibility("hidden");
    await mount({ refresh_game: (a) => gameView(a.gameId as string, kept) });
    await advance(60_000);
    expect(toastTitles()).toEqual([]);
    await act(async () => ipc.emit("game-changed", gameView("city", then)));
    const shown = () => [toastTitles(), document.querySelector(".tv-toast-body")?.textContent ?? null];
    const want = told === null ? [[], null] : [["Couldn’t update the game"], told];
    act(() => setVisibility("visible"));
    expect(shown()).toEqual(want);
    act(() => setVisibility("hidden"));
    act(() => setVisibility("visible"));
    expect(shown()).toEqual(want);
  });
});

describe("a move's sentence left in the view", () => {
  const note = "Some of your own files could not be copied to the new folder. They are still in /old/game: notes.txt.";

  it("is taken once and told as the move's end; later views holding it ask nothing more", async () => {
    let held: string | null = note;
    await mount({
      bootstrap: () => bootstrapView([gameView("city", undefined, { moveNote: note })]),
      refresh_game: () => gameView("city", undefined, { moveNote: held }),
      take_move_note: () => {
        const taken = held;
        held = null;
        return taken;
      },
    });
    expect(ipc.calls.filter(([cmd]) => cmd === "take_move_note")).toEqual([["take_move_note", { gameId: "city" }]]);
    expect(toastTitles()).toEqual(["Moved"]);
    expect(document.querySelector(".tv-toast-body")!.textContent).toBe(`Tarvo City is in its new folder. ${note}`);
    // What stayed behind is the player's to act on: in sight until dismissed.
    await advance(60_000);
    expect(toastTitles()).toEqual(["Moved"]);
    await act(async () => ipc.emit("game-changed", gameView("city", undefined, { moveNote: note })));
    await act(async () => ipc.emit("game-changed", gameView("city", { kind: "ready", installedVersion: "1.4.2" }, { moveNote: note })));
    expect(ipc.count("take_move_note")).toBe(1);
    expect(toastTitles()).toEqual(["Moved"]);

    // A later move's sentence, after a view without one, is taken again.
    await act(async () => ipc.emit("game-changed", gameView("city")));
    held = "Some of your own files could not be copied to the new folder. They are still in /other: a.txt.";
    await act(async () => ipc.emit("game-changed", gameView("city", undefined, { moveNote: held })));
    expect(ipc.count("take_move_note")).toBe(2);
    expect(toastTitles()).toEqual(["Moved", "Moved"]);
  });

  it.each([
    ["with a note stays until dismissed", note, ["Moved"]],
    ["without one leaves after 6 s", null, []],
  ])("a finished move's toast %s", async (_name, withNote, after) => {
    await mount();
    await act(async () => ipc.emit("job-finished", { gameId: "city", kind: "move", note: withNote }));
    expect(toastTitles()).toEqual(["Moved"]);
    await advance(60_000);
    expect(toastTitles()).toEqual(after);
  });

  it("says nothing when another page took it first", async () => {
    await mount({
      bootstrap: () => bootstrapView([gameView("city", undefined, { moveNote: note })]),
      refresh_game: () => gameView("city", undefined, { moveNote: note }),
      take_move_note: () => null,
    });
    expect(ipc.count("take_move_note")).toBe(1);
    expect(toastTitles()).toEqual([]);
  });
});

describe("refreshes", () => {
  const refreshes = () => ipc.count("refresh_game");

  it("focus refreshes at most once a minute; every 5 minutes one is forced", async () => {
    await mount();
    expect([refreshes(), ipc.count("get_news"), ipc.count("get_history")]).toEqual([1, 1, 1]);
    await advance(59_000);
    fireEvent.focus(window);
    expect(refreshes()).toBe(1);
    await advance(1_000);
    fireEvent.focus(window);
    fireEvent.focus(window);
    await advance(0);
    expect([refreshes(), ipc.count("get_news"), ipc.count("get_history")]).toEqual([2, 2, 2]);
    setVisibility("hidden");
    await advance(60_000);
    setVisibility("visible");
    await advance(0);
    expect(refreshes()).toBe(3);
    await advance(300_000 - 120_000);
    expect(refreshes()).toBe(4); // forced, 5 minutes after load
  });

  it("a forced refresh while the game works or plays reloads news and history but sends no refresh_game", async () => {
    await mount({ refresh_game: (a) => gameView(a.gameId as string, { kind: "working", job: "update" }) });
    await advance(300_000);
    expect(refreshes()).toBe(1);
    expect(ipc.count("get_news")).toBe(2);
    ipc.emit("game-changed", gameView("city", { kind: "playing" }));
    await advance(300_000);
    expect(refreshes()).toBe(1);
    expect(ipc.count("get_history")).toBe(3);
  });

  it("news and history follow the latest build and the channel; a failed history shows only without entries", async () => {
    await mount();
    ipc.handlers.get_history = () => Promise.reject("history unreadable");
    await act(async () => ipc.emit("game-changed", gameView("city", undefined, { latest: { buildId: "b-0420", version: "1.4.3" } })));
    await advance(0);
    act(() => shell.setPage("updates"));
    expect(document.querySelector("[data-page=updates] .tv-article h1")!.textContent).toBe("Snow days");
    ipc.handlers.get_history = () => ({ entries: [] });
    await act(async () => ipc.emit("game-changed", gameView("city", undefined, { channel: "qa" })));
    await advance(0);
    ipc.handlers.get_history = () => Promise.reject("history unreadable");
    await act(async () => ipc.emit("game-changed", gameView("city", undefined, { channel: "live" })));
    await advance(0);
    expect(Array.from(document.querySelectorAll("[data-page=updates] .tv-updates-note"), (e) => e.textContent)).toEqual(["No patch notes yet.", "history unreadable"]);
    expect(ipc.count("get_news")).toBe(4);
  });

  it("an offline game is retried every 12 s, only while the document is visible", async () => {
    await mount({ refresh_game: (a) => gameView(a.gameId as string, { kind: "offline", installedVersion: "1.4.2" }) });
    act(() => screen.getByText("Continue offline").click());
    expect(refreshes()).toBe(1);
    await advance(12_000);
    expect(refreshes()).toBe(2);
    setVisibility("hidden");
    await advance(30_000);
    expect(refreshes()).toBe(2);
    // The clock is set at once on return, and the overdue retry goes out.
    setVisibility("visible");
    await advance(0);
    expect(refreshes()).toBe(3);
    await advance(12_000);
    expect(refreshes()).toBe(4);
    // Back online: no more retries.
    await act(async () => ipc.emit("game-changed", gameView("city")));
    await advance(60_000);
    expect(refreshes()).toBe(4);
  });
});

describe("a problem report on its way", () => {
  const pill = () => document.querySelector(".tv-reportpill")?.textContent ?? null;
  const reportAt = () => document.querySelector("[data-report-at]")?.getAttribute("data-report-at") ?? "closed";
  const silent = { id: "R-5", path: "/home/player/Desktop/R-5.zip", sent: false, sendError: "the report server was reached but did not answer within 2 minutes", delivered: true };

  it("shows in the title bar until it ends, whether or not its dialog is open; the pill opens the dialog at it", async () => {
    const made = deferred();
    await mount({ bootstrap: () => ({ ...bootstrapView(), reportUpload: true }), report_problem: () => made.promise });
    act(() => shell.openReport({ at: "form", preset: "crash" }));
    fireEvent.click(screen.getByText("Send report"));
    expect(pill()).toBe("Sending report…");
    fireEvent.click(screen.getByText("Close"));
    expect([reportAt(), pill()]).toEqual(["closed", "Sending report…"]);
    // Opened at the send under way, the dialog waits for its outcome and shows it, once, there.
    fireEvent.click(document.querySelector(".tv-reportpill")!);
    expect(reportAt()).toBe("working");
    await act(async () => made.resolve(silent));
    expect([reportAt(), pill(), toastTitles()]).toEqual(["done", null, []]);
    expect(document.querySelector(".tv-dialog-title")!.textContent).toBe("Sent, but not confirmed");
  });

  it.each([
    ["the first run's set-up wizard", { setupDone: false }, "firstRun"],
    ["the set-up wizard shown again, and shows with the home page again", {}, "again"],
  ])("hides over %s", async (_name, settings, mode) => {
    const made = deferred();
    await mount({ bootstrap: () => ({ ...bootstrapView(undefined, settings), reportUpload: true }), report_problem: () => made.promise });
    act(() => shell.openReport({ at: "form", preset: "crash" }));
    fireEvent.click(screen.getByText("Send report"));
    fireEvent.click(screen.getByText("Close"));
    if (mode === "again") act(() => shell.setWizardAgain(true));
    expect([document.querySelector("[data-page]")!.getAttribute("data-mode"), pill()]).toEqual([mode, null]);
    if (mode !== "again") return;
    act(() => shell.setWizardAgain(false));
    expect(pill()).toBe("Sending report…");
  });

  it("told in a toast when it ends with its dialog closed, with the dialog's title", async () => {
    const made = deferred();
    await mount({ bootstrap: () => ({ ...bootstrapView(), reportUpload: true }), report_problem: () => made.promise });
    act(() => shell.openReport({ at: "form", preset: "crash" }));
    fireEvent.click(screen.getByText("Send report"));
    fireEvent.click(screen.getByText("Close"));
    await act(async () => made.resolve({ ...silent, sendError: "the report server could not be reached; check your internet connection", delivered: false }));
    expect([pill(), toastTitles()]).toEqual([null, ["Your report wasn’t sent"]]);
  });
});

describe("tickets", () => {
  const team = (text: string) => ({ from: "team", name: "Mia", text, at: "2026-12-13T11:00:00Z" });
  const ticket = (id: string, status: string, messages: unknown[] = []) =>
    ({ id, status, fixedIn: "", messages, unread: true });

  it.each([
    ["a team message of 140 characters whole", [team("x".repeat(140))], "x".repeat(140)],
    ["one of 141 cut to 139 and …", [team("y".repeat(141))], `${"y".repeat(139)}…`],
    ["the newest team message, not the player's", [team("older"), team("newer"), { from: "player", text: "me", at: "" }], "newer"],
    ["the status line without team messages", [{ from: "player", text: "me", at: "" }], "The team is looking into it."],
  ])("the toast text: %s", (_name, messages, text) => {
    expect(ticketToast(ticket("TV-1001", "investigating", messages) as never)).toEqual({
      title: "Your report TV-1001: Looking into it",
      text,
    });
  });

  it("polls only with uploads; toasts each changed ticket of the answer; the kept list loses to a refresh", async () => {
    const kept = deferred();
    await mount({
      bootstrap: () => ({ ...bootstrapView(), reportUpload: true }),
      report_tickets: () => kept.promise,
      refresh_tickets: () => ({
        tickets: [ticket("TV-1", "need-info", [team("Which GPU?")]), ticket("TV-2", "fixed")],
        changed: ["TV-1", "TV-9"],
      }),
    });
    expect(ipc.calls.filter(([c]) => c === "refresh_tickets").map(([, a]) => a)).toEqual([{ force: false }]);
    expect(toastTitles()).toEqual(["Your report TV-1: Needs your answer"]);
    kept.resolve([]);
    await advance(0);
    act(() => shell.openReports());
    expect(document.querySelector("[data-report-at]")!.getAttribute("data-report-at")).toBe("list");
    fireEvent.click(screen.getByText("Close"));
    fireEvent.click(screen.getByText("Open"));
    expect(document.querySelector("[data-report-at]")!.getAttribute("data-report-at")).toBe("ticket");
    await advance(1_800_000);
    // The poll's own requests; the dialog's list asked with force when it showed.
    expect(ipc.calls.filter(([c, a]) => c === "refresh_tickets" && a.force === false)).toHaveLength(2);
  });

  it("without uploads nothing is polled", async () => {
    await mount();
    await advance(1_800_000);
    expect([ipc.count("report_tickets"), ipc.count("refresh_tickets")]).toEqual([0, 0]);
  });
});

describe("keys, accent and window", () => {
  it("Escape closes the dialog and the menu; a click on the catcher closes the menu; a dialog button closes it, then runs, so its run may open the next one", async () => {
    await mount();
    const spec = (title: string, run?: () => void) => ({
      tone: "sky" as const,
      icon: "info" as const,
      title,
      body: "Body",
      primary: { label: "OK", tone: "acc" as const, run },
      secondary: { label: "Later" },
    });
    act(() => {
      shell.openDialog(spec("Hello"));
      shell.setMenuOpen(true);
    });
    expect(screen.getByRole("dialog").getAttribute("aria-modal")).toBe("true");
    expect(document.querySelector(".tv-scrim-click")).not.toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelector(".tv-scrim-click")).toBeNull();
    act(() => shell.setMenuOpen(true));
    fireEvent.click(document.querySelector(".tv-scrim-click")!);
    expect(document.querySelector(".tv-scrim-click")).toBeNull();
    act(() => shell.openDialog(spec("Hello", () => shell.openDialog(spec("Again")))));
    fireEvent.click(screen.getByText("OK"));
    expect(screen.getByRole("dialog").querySelector(".tv-dialog-title")!.textContent).toBe("Again");
    fireEvent.click(screen.getByText("Later"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("applies the selected game's accent and removes it again", async () => {
    await mount({ refresh_game: () => gameView("city", undefined, { content: { accent: "#3366CC" } }) });
    expect(document.documentElement.style.getPropertyValue("--tv-accent")).toBe("#3366CC");
    await act(async () => ipc.emit("game-changed", gameView("city", undefined, { content: { accent: "gold" } })));
    expect(document.documentElement.style.getPropertyValue("--tv-accent")).toBe("");
  });

  it("the layout is small while the window is under 700 px high", async () => {
    await mount();
    expect(document.querySelector(".tv-main.small")).toBeNull();
    window.innerHeight = 650;
    fireEvent(window, new Event("resize"));
    expect(document.querySelector(".tv-main.small")).not.toBeNull();
    window.innerHeight = 768;
    fireEvent(window, new Event("resize"));
    expect(document.querySelector(".tv-main.small")).toBeNull();
  });

  it("the window buttons send their commands; Close says what it does", async () => {
    await mount({ win_minimize: () => null, win_close: () => null });
    expect(screen.getByLabelText("Close").getAttribute("title")).toBe("Close to tray");
    fireEvent.click(screen.getByLabelText("Minimise"));
    fireEvent.click(screen.getByLabelText("Close"));
    await act(() => shell.patchSettings({ closeToTray: false }));
    expect(screen.getByLabelText("Close").getAttribute("title")).toBe("Quit");
    expect([ipc.count("win_minimize"), ipc.count("win_close")]).toEqual([1, 1]);
  });
});
