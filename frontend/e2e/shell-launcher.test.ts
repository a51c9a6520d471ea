// The shell in the real launcher (Qt WebEngine under Xvfb): it boots on a demo download folder
// to the home page, the settings page opens the logs folder through the desktop's opener, and
// with closeToTray on the close button hides the window and leaves the launcher running; ended,
// its X session leaves nothing behind. Skipped while the launcher does not serve this build's pages.
import { afterAll, beforeAll, expect, it } from "vitest";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { screenshot } from "./harness/browser";
import { launcherAvailable, startLauncher, waitFor, type RunningLauncher } from "./harness/launcher";

let launcher: RunningLauncher | undefined;

beforeAll(async () => {
  if (!launcherAvailable) return;
  launcher = await startLauncher({ demo: true, settings: { setupDone: true, closeToTray: true } });
}, 300_000);

afterAll(async () => {
  await launcher?.stop();
});

it.skipIf(!launcherAvailable)("the About tab's Open logs folder hands the launcher's logs folder to the desktop's opener", async () => {
  const page = await launcher!.page("app://localhost/index.html");
  await waitFor("the home page", () => page.$("[data-page=home]").then((e) => !!e), 60_000);
  await page.click(".tv-tbtn[aria-label=Settings]");
  await page.click("[role=tab]::-p-text(About)");
  const before = launcher!.opened().length;
  await page.click(".tv-linkrow::-p-text(Open logs folder)");
  await waitFor("the opener to be called", () => launcher!.opened().length > before, 10_000);
  expect(launcher!.opened().slice(before)).toEqual([`file://${join(launcher!.dataDir, "logs")}`]);
  await page.click(".tv-tbtn[aria-label=Settings]");
  await waitFor("the home page again", () => page.$("[data-page=home]").then((e) => !!e), 10_000);
});

it.skipIf(!launcherAvailable)("boots to the home page; Close with closeToTray hides the window and keeps the launcher", async () => {
  const page = await launcher!.page("app://localhost/index.html");
  await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
  await waitFor("the home page", () => page.$("[data-page=home]").then((e) => !!e), 60_000);
  const look = await page.evaluate(() => ({
    platform: document.documentElement.dataset.platform,
    game: document.querySelector(".tv-hero h1")?.textContent,
    close: document.querySelector(".tv-winbtn.close")?.getAttribute("title"),
    visible: document.visibilityState,
  }));
  expect(look).toEqual({ platform: "linux", game: "Tarvo: Mirandel", close: "Close to tray", visible: "visible" });
  await screenshot(page, "shell", "launcher-boot");

  await page.click(".tv-winbtn.close");
  await waitFor("the page hidden", () => page.evaluate(() => document.visibilityState === "hidden"), 15_000);
  await new Promise((r) => setTimeout(r, 1_000));
  expect(launcher!.alive()).toBe(true);
});

// Last: it ends the launcher (as a restart does). Its X server and xvfb-run clean up only when the
// launcher ends by itself; what they leave in the temporary folder makes the next program that
// looks for a free display step over a dead one.
it.skipIf(!launcherAvailable)("ended, a launcher's X session leaves nothing in the temporary folder", async () => {
  const files = launcher!.xFiles();
  expect(files.filter((f) => existsSync(f))).toEqual(files);
  const ending = launcher!;
  launcher = undefined;
  await ending.stop();
  expect(files.filter((f) => existsSync(f))).toEqual([]);
});
