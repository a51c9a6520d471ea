// The About tab's self-update line and button for each state of the shell's launcher update.
import { afterEach, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { SettingsPage } from "./SettingsPage";
import { gameView } from "../testing/fakeIpc";
import type { LauncherUpdateState } from "../shell/bootController";
import type { GameView, Settings } from "../types";

afterEach(cleanup);

it.each([
  [{ kind: "installing", percent: 42.9 }, "Downloading launcher update… 42%", "#9A90A6", null],
  [{ kind: "available", version: "0.2.0", notes: null }, "Version 0.2.0 is ready. Restart to finish.", "#7CC6FF", "Restart to update"],
  [{ kind: "error" }, "Couldn’t check for updates. Try again in a moment.", "#FF7B6E", "Check for updates"],
  [{ kind: "checking" }, "Checking…", "#9A90A6", null],
  [{ kind: "upToDate", checkedAt: Date.UTC(2026, 11, 13, 9, 5) }, "You’re up to date · checked at 9:05 AM", "#9A90A6", "Check for updates"],
  [{ kind: "idle" }, "Not checked yet", "#9A90A6", "Check for updates"],
])("%j", (update, line, colour, button) => {
  const noop = vi.fn();
  render(
    <SettingsPage
      tab="about"
      onTab={noop}
      onBack={noop}
      game={gameView("city") as GameView}
      settings={{ setupDone: true, closeToTray: true } as Settings}
      launcherVersion="0.1.23"
      launcherUpdate={update as LauncherUpdateState}
      links={{ support: "https://tarvo.example/support" }}
      patch={() => Promise.resolve()}
      onMove={noop}
      onChooseFolder={noop}
      onVerify={noop}
      onUninstall={noop}
      onCheckLauncher={noop}
      onInstallLauncher={noop}
      onReport={noop}
      toast={noop}
    />,
  );
  const shown = screen.getByText(line);
  expect(getComputedStyle(shown).color).toBe(hexToRgb(colour));
  const buttons = [...document.querySelectorAll(".tv-row button")].map((b) => b.textContent);
  expect(buttons).toEqual(button ? [button] : []);
  const links = [...document.querySelectorAll(".tv-linkrow")].map((b) => b.textContent);
  expect(links).toEqual(["Report a problem", "Open logs folder", "Get help from support"]);
  expect(!!document.querySelector(".tv-tab-dot")).toBe(update.kind === "available");
});

function hexToRgb(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}
