// The wizard's folder checks and buttons in jsdom with fake timers and a fake bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { SetupWizard, type WizardMode } from "./SetupWizard";
import { deferred, gameView, installFakeIpc, type FakeIpc } from "../testing/fakeIpc";
import type { GameView } from "../types";

let ipc: FakeIpc;
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
// The first answers, then the check of the suggested folder (React commits when act ends).
const settle = async () => {
  await advance(0);
  await advance(300);
};
const okCheck = (a: Record<string, unknown>) => ({
  path: a.path, freeBytes: 500 * 1024 ** 3, requiredBytes: 0, enoughSpace: true, writable: true,
  systemFolder: false, existingInstall: false, notEmpty: false, problem: null,
});

function mount(mode: WizardMode, extra: Partial<{ onInstall: () => Promise<void>; onChoose: () => Promise<void>; game: GameView }> = {}) {
  const onInstall = vi.fn(extra.onInstall ?? (() => Promise.resolve()));
  const onChoose = vi.fn(extra.onChoose ?? (() => Promise.resolve()));
  const onCancel = vi.fn();
  render(
    <SetupWizard
      mode={mode}
      game={extra.game ?? (gameView("city", { kind: "notInstalled" }, { installDir: null, installed: null }) as GameView)}
      links={{ terms: "https://tarvo.example/terms" }}
      startWithWindows={false}
      onInstall={onInstall}
      onChoose={onChoose}
      onCancel={mode === "firstRun" ? undefined : onCancel}
    />,
  );
  return { onInstall, onChoose, onCancel };
}

const next = () => screen.getByText("Next").closest("button")!;
const folderInput = () => screen.getByLabelText("Install folder") as HTMLInputElement;
const checks = () => ipc.calls.filter(([c]) => c === "check_install_dir").map(([, a]) => a.path);

beforeEach(() => {
  vi.useFakeTimers();
  ipc = installFakeIpc({
    list_drives: () => [{ root: "/", label: "", freeBytes: 1, totalBytes: 2 }],
    suggest_install_dir: () => "/home/player/TarvoGames/Mirandel",
    check_install_dir: okCheck,
    pick_folder: () => null,
    open_url: () => null,
  });
});

afterEach(() => {
  cleanup();
  ipc.remove();
  vi.useRealTimers();
});

describe("folder checks", () => {
  it("checks 250 ms after the last change, Next blocked until the answer", async () => {
    const pending = deferred();
    ipc.handlers.check_install_dir = () => pending.promise;
    mount("again");
    await advance(0);
    expect(folderInput().value).toBe("/home/player/TarvoGames/Mirandel");
    await advance(250);
    expect(checks()).toEqual(["/home/player/TarvoGames/Mirandel"]);
    expect(next().getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(next());
    expect(screen.getByText("Where should we install it?")).toBeTruthy();

    // Typing drops the pending answer; only the last of quick changes is checked.
    fireEvent.change(folderInput(), { target: { value: "/mnt/a" } });
    await advance(100);
    fireEvent.change(folderInput(), { target: { value: "/mnt/ab" } });
    await advance(249);
    expect(checks()).toHaveLength(1);
    ipc.handlers.check_install_dir = okCheck;
    pending.resolve(okCheck({ path: "/home/player/TarvoGames/Mirandel" }));
    await advance(0);
    expect(next().getAttribute("aria-disabled")).toBe("true");
    await advance(1);
    expect(checks()).toEqual(["/home/player/TarvoGames/Mirandel", "/mnt/ab"]);
    expect(next().getAttribute("aria-disabled")).toBe("false");

    // An emptied field sends nothing and blocks Next.
    fireEvent.change(folderInput(), { target: { value: "" } });
    await advance(1000);
    expect(checks()).toHaveLength(2);
    expect(next().getAttribute("aria-disabled")).toBe("true");
  });

  it("Browse opens the picker at the folder typed, else at the suggestion", async () => {
    const starts = () => ipc.calls.filter(([c]) => c === "pick_folder").map(([, a]) => a.start);
    mount("again");
    await advance(0);
    const suggested = "/home/player/TarvoGames/Mirandel";
    const typed: [string, string][] = [
      ["/mnt/games/Not yet made", "/mnt/games/Not yet made"],
      ["", suggested],
      ["  ", suggested],
      ["Games/Mirandel", suggested],
    ];
    fireEvent.click(screen.getByText("Browse…"));
    for (const [value] of typed) {
      fireEvent.change(folderInput(), { target: { value } });
      fireEvent.click(screen.getByText("Browse…"));
    }
    await advance(0);
    expect(starts()).toEqual([suggested, ...typed.map(([, start]) => start)]);
  });

  it("a rejected check leaves Next blocked; a warning does not block", async () => {
    ipc.handlers.check_install_dir = () => Promise.reject("No such folder");
    mount("again");
    await advance(300);
    expect(next().getAttribute("aria-disabled")).toBe("true");
    ipc.handlers.check_install_dir = (a) => ({ ...okCheck(a), requiredBytes: 100, freeBytes: 110 });
    fireEvent.change(folderInput(), { target: { value: "/mnt/x" } });
    await advance(300);
    expect(screen.getByRole("alert").textContent).toContain("It fits, but only just");
    expect(next().getAttribute("aria-disabled")).toBe("false");
  });

  it("a folder other people can change shows the back-end's sentence and blocks Next", async () => {
    const sentence =
      "Other people on this computer can change this folder. Pick one of your own, for example /home/player/TarvoGames.";
    ipc.handlers.check_install_dir = (a) => ({ ...okCheck(a), problem: sentence });
    mount("again");
    await settle();
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("Pick another folder");
    expect(alert.textContent).toContain(sentence);
    expect(next().getAttribute("aria-disabled")).toBe("true");
  });

  it("keeps the folder when the suggestion arrives after the player typed", async () => {
    const suggestion = deferred();
    ipc.handlers.suggest_install_dir = () => suggestion.promise;
    mount("again");
    fireEvent.change(folderInput(), { target: { value: "/mnt/mine" } });
    suggestion.resolve("/home/player/TarvoGames/Mirandel");
    await advance(0);
    expect(folderInput().value).toBe("/mnt/mine");
  });
});

describe("steps and final actions", () => {
  it("first run: welcome, folder, choices; the install waits for the terms box", async () => {
    const { onInstall } = mount("firstRun");
    await settle();
    expect(screen.getByText("Step 1 of 3")).toBeTruthy();
    expect(screen.queryByText("Cancel")).toBeNull();
    fireEvent.click(next());
    fireEvent.click(next());
    expect(screen.getByText("Step 3 of 3")).toBeTruthy();
    const installButton = screen.getByText("Install Tarvo City").closest("button")!;
    expect(installButton.title).toBe("Tick the terms box first");
    fireEvent.click(installButton);
    expect(onInstall).not.toHaveBeenCalled();

    // The terms link opens without ticking; Space on the box ticks it.
    fireEvent.click(screen.getByText("Terms of Service"));
    await advance(0);
    expect(ipc.calls.filter(([c]) => c === "open_url").map(([, a]) => a.url)).toEqual(["https://tarvo.example/terms"]);
    const boxes = screen.getAllByRole("checkbox");
    expect(boxes.map((b) => b.getAttribute("aria-checked"))).toEqual(["true", "false", "false"]);
    fireEvent.keyDown(boxes[2], { key: " " });
    fireEvent.keyDown(boxes[1], { key: "Enter" });
    expect(installButton.title).toBe("");
    fireEvent.click(installButton);
    expect(onInstall).toHaveBeenCalledWith("/home/player/TarvoGames/Mirandel", true, true);
    expect(screen.getByText("Starting…")).toBeTruthy();
  });

  it("a rejected install shows the sentence on the step and clears busy", async () => {
    mount("again", { onInstall: () => Promise.reject("The folder is not writable.") });
    await settle();
    fireEvent.click(next());
    fireEvent.click(screen.getAllByRole("checkbox")[2]);
    fireEvent.click(screen.getByText("Install Tarvo City").closest("button")!);
    await advance(0);
    expect(screen.getByText("The folder is not writable.")).toBeTruthy();
    expect(screen.getByText("Install Tarvo City")).toBeTruthy();
  });

  it("folder only: Use this folder saves, Cancel runs cancel", async () => {
    const { onChoose, onCancel } = mount("folderOnly");
    expect(screen.getByText("Install folder")).toBeTruthy();
    const use = screen.getByText("Use this folder").closest("button")!;
    fireEvent.click(use);
    expect(onChoose).not.toHaveBeenCalled();
    await settle();
    fireEvent.click(use);
    expect(onChoose).toHaveBeenCalledWith("/home/player/TarvoGames/Mirandel");
    fireEvent.click(screen.getByText("Cancel"));
    expect(onCancel).toHaveBeenCalled();
  });
});
