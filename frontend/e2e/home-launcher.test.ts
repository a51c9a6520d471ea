// The main road in the real launcher (Qt WebEngine under Xvfb) on the demo download folder:
// Install → the progress card through its phases → Play → Launching… → Playing while the demo
// game (tarvo-fakegame, told to stay up) runs. Skipped while the launcher does not serve this
// build's pages.
import { afterAll, beforeAll, expect, it } from "vitest";
import { existsSync } from "node:fs";
import { screenshot } from "./harness/browser";
import { fakegameExe, launcherAvailable, noted, noteWhileShown, startLauncher, waitFor, type RunningLauncher } from "./harness/launcher";

const available = launcherAvailable && existsSync(fakegameExe);
let launcher: RunningLauncher;

beforeAll(async () => {
  if (!available) return;
  launcher = await startLauncher({
    demo: true,
    fakegame: { exitAfterMs: 600_000 },
    settings: { setupDone: true, closeToTray: false, onGameStart: "keep" },
    chosenFolder: true,
  });
}, 300_000);

afterAll(async () => {
  await launcher?.stop();
});

it.skipIf(!available)("Install, the progress card, Play, Launching… and Playing", async () => {
  const page = await launcher.page("app://localhost/index.html");
  await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
  const action = () => page.$eval(".tv-action", (e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim());
  await waitFor("Install", async () => (await action()).startsWith("Install"), 60_000);

  // The demo build installs in well under a second, so the card is noted as it shows rather
  // than polled for.
  await noteWhileShown(page, "phases", ".tv-progress .tv-progress-phase");
  await page.click(".tv-action");
  await waitFor("the progress card", () => noted(page, "phases").then((p) => p.length > 0), 30_000);
  await waitFor("Play", async () => (await action()) === "Play", 120_000);
  await screenshot(page, "home", "launcher-installed");
  expect(await page.$eval(".tv-version", (e) => e.textContent)).toBe("Installed 1.0.0 · Up to date");

  await page.click(".tv-action");
  await waitFor("Launching… or Playing", async () => ["Launching…", "Playing Game is running"].includes(await action()), 30_000);
  await waitFor("Playing", async () => (await action()) === "Playing Game is running", 60_000);
  await screenshot(page, "home", "launcher-playing");
  expect(launcher.alive()).toBe(true);
}, 240_000);
