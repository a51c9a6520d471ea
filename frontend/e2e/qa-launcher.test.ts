// The build tools in the real launcher (Qt WebEngine under Xvfb): the QA panel opened, then the
// launcher quit at once through quit_app (the tray's Quit takes the same way out; Xvfb has no
// tray host), is open again when the launcher starts anew on the same data folder. Skipped
// while the launcher does not serve this build's pages.
import { afterAll, beforeAll, expect, it } from "vitest";
import { screenshot } from "./harness/browser";
import { launcherAvailable, startLauncher, waitFor, type RunningLauncher } from "./harness/launcher";

let launcher: RunningLauncher;

beforeAll(async () => {
  if (!launcherAvailable) return;
  launcher = await startLauncher({ demo: true, settings: { setupDone: true, closeToTray: false } });
}, 300_000);

afterAll(async () => {
  await launcher?.stop();
});

const url = "app://localhost/index.html";

async function homePage() {
  const page = await launcher.page(url);
  await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
  await waitFor("the home page with the QA tab", () => page.$("[data-page=home]").then((e) => e !== null && page.$(".tv-qa-tab").then((tab) => !!tab)), 60_000);
  return page;
}

it.skipIf(!launcherAvailable)("the QA panel left open is open again after quit_app and a new start", async () => {
  const page = await homePage();
  expect(await page.$("#tv-qa-panel")).toBe(null);
  await page.click(".tv-qa-tab");
  await waitFor("the panel open", () => page.$("#tv-qa-panel").then((e) => !!e), 15_000);

  // At once. The call ends the process, so it goes out after this evaluation has answered.
  const before = await page.evaluate(() => {
    setTimeout(() => void window.__TARVO_IPC__!.invoke("quit_app", {}).catch(() => {}), 0);
    return [localStorage.getItem("tarvo.qaPanelOpen"), document.documentElement.getAttribute("data-qa-panel")];
  });
  expect(before).toEqual(["1", "open"]);
  await launcher.ended(30_000);

  launcher = await launcher.restart();
  const again = await homePage();
  const look = await again.evaluate(() => ({
    stored: localStorage.getItem("tarvo.qaPanelOpen"),
    panel: !!document.getElementById("tv-qa-panel"),
    marker: document.documentElement.getAttribute("data-qa-panel"),
  }));
  await screenshot(again, "qa", "launcher-panel-after-restart");
  expect(look).toEqual({ stored: "1", panel: true, marker: "open" });
}, 240_000);
