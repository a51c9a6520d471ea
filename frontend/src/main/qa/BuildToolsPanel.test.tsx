// The build tools against a fake command bridge: the stored open flag and put-off build, the
// root marker, when qa_builds is asked and which answers are dropped, estimates, switching and
// the notice.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { deferred, gameView, installFakeIpc, type FakeIpc } from "../testing/fakeIpc";
import type { GameView } from "../types";
import { BuildToolsPanel } from "./BuildToolsPanel";
import { laterKey, openKey } from "./qaStorage";

const GB = 1e9;
const newer = { buildId: "b-0430", version: "1.6.0-qa.2", title: "Night trains", releasedAt: "2026-12-12T18:30:00Z" };
const row = (buildId: string, title: string, extra: Record<string, unknown> = {}) => ({
  buildId, version: "1.5.0", title, date: "2026-12-01T10:00:00Z", markdown: "", newest: false, installed: false, ...extra,
});

function qaGame(extra: Record<string, unknown> = {}, state: Record<string, unknown> = { kind: "ready", installedVersion: "1.4.2" }): GameView {
  return gameView("city", state, { channel: "qa", pinnedBuild: null, qaNewer: null, ...extra }) as GameView;
}

let ipc: FakeIpc;
let toast: ReturnType<typeof vi.fn>;

beforeEach(() => {
  localStorage.clear();
  toast = vi.fn();
  ipc = installFakeIpc({
    qa_builds: () => [row("b-0420", "Lanterns", { newest: true }), row("b-0412", "Snow days", { installed: true })],
    qa_switch_estimate: () => ({ downloadBytes: 700 * 1e6, installBytes: 4.6 * GB, installed: false }),
    open_logs_folder: () => null,
  });
});

afterEach(() => {
  cleanup();
  ipc.remove();
  vi.restoreAllMocks();
});

function mount(game: GameView) {
  const view = render(<BuildToolsPanel game={game} launcherVersion="0.1.23" showToast={toast} openWebLink={() => {}} />);
  return {
    ...view,
    update: (next: GameView) =>
      act(async () => view.rerender(<BuildToolsPanel game={next} launcherVersion="0.1.23" showToast={toast} openWebLink={() => {}} />)),
  };
}

const settle = () => act(async () => {});
const tab = () => document.querySelector(".tv-qa-tab") as HTMLButtonElement;
const panel = () => document.getElementById("tv-qa-panel");
const rowNames = () => [...document.querySelectorAll(".tv-qa-row-head b")].map((b) => b.textContent);
const toasts = () => toast.mock.calls.map((c) => c.slice(0, 3));

describe("stored open flag", () => {
  it.each<[string, string | null, boolean]>([
    ["\"1\"", "1", true],
    ["\"0\"", "0", false],
    ["another value", "true", false],
    ["nothing", null, false],
  ])("%s stored opens the panel: %s", async (_, stored, open) => {
    if (stored !== null) localStorage.setItem(openKey, stored);
    mount(qaGame());
    await settle();
    expect(!!panel()).toBe(open);
    expect(tab().getAttribute("aria-expanded")).toBe(String(open));
  });

  it("is written on every change and marks the root while open", async () => {
    const view = mount(qaGame());
    expect(document.documentElement.hasAttribute("data-qa-panel")).toBe(false);
    fireEvent.click(tab());
    await settle();
    expect([localStorage.getItem(openKey), document.documentElement.getAttribute("data-qa-panel")]).toEqual(["1", "open"]);
    expect(tab().getAttribute("title")).toBe("Hide QA tools (Esc)");
    fireEvent.keyDown(window, { key: "Escape" });
    await settle();
    expect([localStorage.getItem(openKey), document.documentElement.hasAttribute("data-qa-panel"), !!panel()]).toEqual(["0", false, false]);
    fireEvent.click(tab());
    await settle();
    view.unmount();
    expect(document.documentElement.hasAttribute("data-qa-panel")).toBe(false);
  });

  it("storage that fails leaves the panel closed and still lets it open", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("denied", "QuotaExceededError");
    });
    mount(qaGame({ qaNewer: newer }));
    await settle();
    expect(panel()).toBe(null);
    expect(document.querySelector(".tv-qa-notice")).not.toBe(null);
    fireEvent.click(tab());
    await settle();
    expect(panel()).not.toBe(null);
  });
});

describe("build list", () => {
  it("is asked while open on a test channel and again on each of its inputs", async () => {
    localStorage.setItem(openKey, "1");
    let game = qaGame({ latest: { buildId: "b-0412", version: "1.4.2" } });
    const view = mount(game);
    await settle();
    expect(ipc.count("qa_builds")).toBe(1);
    expect(rowNames()).toEqual(["Lanterns", "Snow days"]);

    const changes: [string, Record<string, unknown>][] = [
      ["pinned build", { pinnedBuild: "b-0420" }],
      ["latest build", { latest: { buildId: "b-0420", version: "1.5.0" } }],
      ["installed build", { installed: { buildId: "b-0420", version: "1.5.0", installedBytes: GB } }],
      ["newer build", { qaNewer: newer }],
      ["game id", { id: "town" }],
    ];
    for (const [name, patch] of changes) {
      const before = ipc.count("qa_builds");
      game = { ...game, ...patch } as GameView;
      await view.update(game);
      expect([name, ipc.count("qa_builds")]).toEqual([name, before + 1]);
    }
    // A new state or name alone asks nothing.
    await view.update({ ...game, name: "Other", state: { kind: "playing" } } as GameView);
    expect(ipc.count("qa_builds")).toBe(6);
    // Live: no request and no list card; back on a test channel: asked again.
    await view.update({ ...game, channel: "live" } as GameView);
    expect([ipc.count("qa_builds"), screen.queryByText("QA builds · click one for its notes")]).toEqual([6, null]);
    await view.update({ ...game, channel: "beta" } as GameView);
    expect(ipc.count("qa_builds")).toBe(7);
    // Closing asks nothing; opening asks again.
    fireEvent.click(tab());
    await settle();
    fireEvent.click(tab());
    await settle();
    expect(ipc.count("qa_builds")).toBe(8);
    // A check raises the reload counter.
    ipc.handlers.refresh_game = () => game;
    fireEvent.click(screen.getByRole("button", { name: "Check now" }));
    await settle();
    expect(ipc.count("qa_builds")).toBe(9);
  });

  it("keeps the old rows during a reload, drops late answers and shows a failure as empty", async () => {
    localStorage.setItem(openKey, "1");
    const answers = [deferred(), deferred(), deferred(), deferred()];
    let n = 0;
    ipc.handlers.qa_builds = () => answers[n++].promise;
    const game = qaGame();
    const view = mount(game);
    await settle();
    expect(screen.getByText("Loading the QA builds…")).toBeTruthy();
    await act(async () => answers[0].resolve([row("a", "First")]));
    expect(rowNames()).toEqual(["First"]);

    // Two changes in a row: the first answer arrives last and is dropped.
    await view.update({ ...game, pinnedBuild: "a" } as GameView);
    await view.update({ ...game, pinnedBuild: "b" } as GameView);
    expect(rowNames()).toEqual(["First"]);
    await act(async () => answers[2].resolve([row("b", "Third")]));
    await act(async () => answers[1].resolve([row("x", "Second")]));
    expect(rowNames()).toEqual(["Third"]);

    // An answer after closing is dropped; a failure gives an empty list.
    await view.update({ ...game, pinnedBuild: "c" } as GameView);
    fireEvent.click(tab());
    await act(async () => answers[3].resolve([row("y", "Fourth")]));
    ipc.handlers.qa_builds = () => new Promise(() => {});
    fireEvent.click(tab());
    await settle();
    expect(rowNames()).toEqual(["Third"]);
    ipc.handlers.qa_builds = () => Promise.reject("could not download x");
    await view.update({ ...game, pinnedBuild: "d" } as GameView);
    expect(screen.getByText("No QA builds to pick yet.")).toBeTruthy();
  });
});

describe("estimates", () => {
  it("are asked when a row opens, kept, retried after a failure and emptied with a new install", async () => {
    localStorage.setItem(openKey, "1");
    let fail = true;
    ipc.handlers.qa_switch_estimate = () => (fail ? Promise.reject("nope") : { downloadBytes: 700 * 1e6, installBytes: 4.6 * GB, installed: false });
    const game = qaGame();
    const view = mount(game);
    await settle();
    const head = () => screen.getByText("Lanterns").closest("button")!;
    fireEvent.click(head());
    expect(screen.getByText("Working out the download…")).toBeTruthy();
    await settle();
    expect(head().getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("Couldn’t work out the download size.")).toBeTruthy();
    fail = false;
    fireEvent.click(head());
    fireEvent.click(head());
    await settle();
    expect(screen.getByText("Switching downloads about 700 MB (4.6 GB on disk).")).toBeTruthy();
    fireEvent.click(head());
    fireEvent.click(head());
    await settle();
    expect(ipc.count("qa_switch_estimate")).toBe(2);
    await view.update({ ...game, installed: { buildId: "b-0420", version: "1.5.0", installedBytes: GB } } as GameView);
    fireEvent.click(head());
    fireEvent.click(head());
    await settle();
    expect(ipc.count("qa_switch_estimate")).toBe(3);
    expect(ipc.calls.filter(([c]) => c === "qa_switch_estimate").map(([, a]) => a)).toEqual(
      Array(3).fill({ gameId: "city", buildId: "b-0420" }),
    );
  });
});

describe("switching", () => {
  it.each<[string, Record<string, unknown>, boolean, string[]]>([
    ["a build that needs a download starts the update", { kind: "updateAvailable", downloadBytes: 1 }, true,
      ["ok", "Switching to Lanterns", "Only what differs is downloaded. Play when it’s done."]],
    ["an installed build starts nothing", { kind: "ready" }, false, ["ok", "Lanterns is ready", "It’s already installed."]],
  ])("%s", async (_, state, starts, shown) => {
    localStorage.setItem(openKey, "1");
    ipc.handlers.set_pinned_build = (a) => qaGame({ pinnedBuild: a.buildId }, state);
    ipc.handlers.start_update = () => null;
    mount(qaGame());
    await settle();
    fireEvent.click(screen.getByText("Lanterns").closest("button")!);
    fireEvent.click(screen.getByRole("button", { name: "Switch to this build" }));
    await settle();
    expect(ipc.calls.find(([c]) => c === "set_pinned_build")?.[1]).toEqual({ gameId: "city", buildId: "b-0420" });
    expect(ipc.count("start_update")).toBe(starts ? 1 : 0);
    expect(toasts()).toEqual([shown]);
  });

  it("a failing start_update, and a failing channel switch, show Couldn’t switch; the current channel does nothing", async () => {
    localStorage.setItem(openKey, "1");
    ipc.handlers.set_pinned_build = () => qaGame({}, { kind: "updateAvailable", downloadBytes: 1 });
    ipc.handlers.start_update = () => Promise.reject("Close the game before updating.");
    ipc.handlers.set_channel = () => Promise.reject("settings are locked");
    mount(qaGame({ qaNewer: newer }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Switch" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "QA", pressed: true }));
    fireEvent.click(screen.getByRole("button", { name: "Live" }));
    await settle();
    expect(ipc.calls.filter(([c]) => c === "set_channel").map(([, a]) => a)).toEqual([{ gameId: "city", channel: null }]);
    expect(toasts()).toEqual([
      ["err", "Couldn’t switch", "Close the game before updating."],
      ["err", "Couldn’t switch", "settings are locked"],
    ]);
  });

  it("a channel switch under way shows Cancel, which asks the launcher once; the switch's answer ends it", async () => {
    localStorage.setItem(openKey, "1");
    const switched = deferred();
    const cancelled = "The switch to the qa channel was cancelled; the game stays on the build it follows now.";
    ipc.handlers.set_channel = () => switched.promise;
    ipc.handlers.cancel_channel_switch = () => {
      switched.reject(cancelled);
      return null;
    };
    mount(qaGame({ channel: "live" }));
    await settle();
    const cancel = () => screen.queryByRole("button", { name: "Cancel" }) as HTMLButtonElement | null;
    expect(cancel()).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "QA", pressed: false }));
    await settle();
    expect([cancel()?.disabled, (screen.getByRole("button", { name: "Live" }) as HTMLButtonElement).disabled]).toEqual([false, true]);
    expect(screen.getByRole("status").textContent).toBe("Switching to the QA build…Cancel");
    fireEvent.click(cancel()!);
    fireEvent.click(cancel()!);
    await settle();
    expect(ipc.calls.filter(([c]) => c === "cancel_channel_switch").map(([, a]) => a)).toEqual([{ gameId: "city" }]);
    expect(cancel()).toBeNull();
    expect((screen.getByRole("button", { name: "QA", pressed: false }) as HTMLButtonElement).disabled).toBe(false);
    // What the player chose is no failure.
    expect(toasts()).toEqual([["info", "Switch cancelled", cancelled]]);
  });

  it("a build switch shows no Cancel: only a channel's can be stopped", async () => {
    localStorage.setItem(openKey, "1");
    ipc.handlers.set_pinned_build = () => deferred().promise;
    mount(qaGame({ qaNewer: newer }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Switch" }));
    await settle();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
  });

  it("every switch button is disabled with the reason while playing; the tools stay", async () => {
    localStorage.setItem(openKey, "1");
    mount(qaGame({ qaNewer: newer, pinnedBuild: "b-0412" }, { kind: "playing" }));
    await settle();
    fireEvent.click(screen.getByText("Lanterns").closest("button")!);
    await settle();
    const disabled = (name: string) => (screen.getByRole("button", { name }) as HTMLButtonElement).disabled;
    expect(["Switch", "Live", "Switch to this build", "Copy build info", "Logs"].map(disabled)).toEqual([true, true, true, false, false]);
    expect(screen.getAllByText("Close the game first.").length).toBeGreaterThan(0);
  });
});

describe("new-build notice", () => {
  it("shows on a test channel with the panel closed, goes with Later until another build is newer", async () => {
    const view = mount(qaGame({ qaNewer: newer, latest: { buildId: "b-0412", version: "1.4.2", title: "Snow days" } }));
    await settle();
    const notice = () => document.querySelector(".tv-qa-notice");
    expect(notice()?.textContent).toContain("This PC stays on Snow days until you switch. Only what changed is downloaded.");
    expect(tab().getAttribute("title")).toBe("New QA build: Night trains");
    expect(tab().className).toBe("tv-qa-tab has-new");
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect([notice(), localStorage.getItem(laterKey)]).toEqual([null, "b-0430"]);
    // A fresh home page remembers it; another newer build brings the notice back.
    view.unmount();
    const again = mount(qaGame({ qaNewer: newer }));
    await settle();
    expect(notice()).toBe(null);
    await again.update(qaGame({ qaNewer: { ...newer, buildId: "b-0440", title: "" } }));
    expect(document.querySelector(".tv-qa-notice-title")?.textContent).toBe("1.6.0-qa.2");
    expect(document.querySelector(".tv-qa-notice-body")?.textContent).toBe(
      "This PC stays on 1.4.2 until you switch. Only what changed is downloaded.",
    );
  });

  it("See notes opens the panel on that build's row with its estimate asked", async () => {
    ipc.handlers.qa_builds = () => [row("b-0430", "Night trains", { newest: true }), row("b-0412", "Snow days", { installed: true })];
    mount(qaGame({ qaNewer: newer, pinnedBuild: "b-0412" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "See notes" }));
    await settle();
    expect([!!panel(), document.querySelector(".tv-qa-notice"), localStorage.getItem(openKey)]).toEqual([true, null, "1"]);
    expect(document.querySelector(".tv-qa-row.open")?.getAttribute("data-build")).toBe("b-0430");
    expect(ipc.calls.filter(([c]) => c === "qa_switch_estimate").map(([, a]) => a)).toEqual([{ gameId: "city", buildId: "b-0430" }]);
    expect(screen.getByText("No notes for this build yet.")).toBeTruthy();
  });
});

describe("panel tools", () => {
  it("Check now turns into Checking…, then notes the time and toasts; a failure says Couldn’t check", async () => {
    localStorage.setItem(openKey, "1");
    const answer = deferred();
    ipc.handlers.refresh_game = () => answer.promise;
    mount(qaGame());
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Check now" }));
    const button = screen.getByRole("button", { name: "Checking…" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await act(async () => answer.resolve(qaGame({ qaNewer: newer })));
    expect(document.querySelector(".tv-qa-head .tv-qa-text span")?.textContent).toMatch(/^checked \d\d:\d\d( [AP]M)?$/);
    ipc.handlers.refresh_game = () => Promise.reject("could not download x");
    fireEvent.click(screen.getByRole("button", { name: "Check now" }));
    await settle();
    expect(toasts()).toEqual([
      ["info", "New QA build", "Night trains is up. Switch to it here when you’re ready."],
      ["err", "Couldn’t check", "could not download x"],
    ]);
  });

  it("Copy build info writes the seven lines; a refusing clipboard shows them in the error toast", async () => {
    localStorage.setItem(openKey, "1");
    const written: string[] = [];
    const clipboard = { writeText: vi.fn((text: string) => (written.push(text), Promise.resolve())) };
    Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
    mount(qaGame({ pinnedBuild: "b-0412" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Copy build info" }));
    await settle();
    clipboard.writeText.mockImplementation(() => Promise.reject(new DOMException("denied", "NotAllowedError")));
    fireEvent.click(screen.getByRole("button", { name: "Copy build info" }));
    await settle();
    expect(written[0].split("\n").slice(0, 6)).toEqual([
      "Tarvo build info",
      "Build: Snow days (1.4.2)",
      "Build id: b-0412",
      "Channel: QA (picked build)",
      "System: Linux",
      "Launcher: 0.1.23",
    ]);
    expect(toasts()[0]).toEqual(["ok", "Build info copied", "Paste it into your bug report."]);
    expect(toasts()[1].slice(0, 2)).toEqual(["err", "Couldn’t copy"]);
    expect(toast.mock.calls[1][2]).toMatch(/^Tarvo build info\nBuild: Snow days \(1\.4\.2\)\n[\s\S]*\nTime: /);
    Reflect.deleteProperty(navigator, "clipboard");
  });
});
