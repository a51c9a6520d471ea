// Choosing the QA build in the real launcher (Qt WebEngine under Xvfb) while the download server
// publishes no qa channel, as a studio's server may: the switch is refused with the launcher's
// sentence, no "Switched" toast shows, and the installed game keeps its Play. Skipped while the
// launcher does not serve this build's pages.
import { afterAll, beforeAll, expect, it } from "vitest";
import { screenshot } from "./harness/browser";
import { launcherAvailable, startLauncher, waitFor, type RunningLauncher } from "./harness/launcher";

let launcher: RunningLauncher;

beforeAll(async () => {
  if (!launcherAvailable) return;
  launcher = await startLauncher({ demo: true, chosenFolder: true, settings: { setupDone: true, closeToTray: false } });
}, 300_000);

afterAll(async () => {
  await launcher?.stop();
});

it.skipIf(!launcherAvailable)("QA without a qa channel on the server: refused, and Play stays", async () => {
  const page = await launcher.page("app://localhost/index.html");
  await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
  const action = () => page.$eval(".tv-action", (e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim()).catch(() => "");
  await waitFor("the Install button", async () => (await action()).startsWith("Install"), 60_000);
  await page.click(".tv-action");
  await waitFor("Play after the install", async () => (await action()) === "Play");

  await page.click(".tv-qa-tab");
  await waitFor("the QA panel", () => page.$("#tv-qa-panel").then((e) => !!e), 15_000);
  await page.evaluate(() =>
    [...document.querySelectorAll("[role=group][aria-label=Build] button")].find((b) => b.textContent?.trim() === "QA")!.dispatchEvent(new MouseEvent("click", { bubbles: true })),
  );
  // The install's own toast may still show; every other one answers the switch.
  const toasts = await waitFor("the answer to the switch", () =>
    page.evaluate(() => {
      const shown = [...document.querySelectorAll(".tv-toast")].map((t) => ({
        title: t.querySelector(".tv-toast-title")?.textContent ?? "",
        body: t.querySelector(".tv-toast-body")?.textContent ?? "",
      }));
      const answers = shown.filter((t) => t.title !== "All set!");
      return answers.length > 0 ? answers : false;
    }),
  );
  expect(toasts).toEqual([
    { title: "Couldn’t switch", body: "This game has no build on the qa channel yet. It stays on the build it follows now." },
  ]);
  await screenshot(page, "qa", "launcher-qa-channel-refused");

  // Nothing changed: Live is still chosen and the installed game plays.
  const pressed = await page.$$eval("[role=group][aria-label=Build] button[aria-pressed=true]", (b) => b.map((x) => x.textContent?.trim()));
  expect(pressed).toEqual(["Live"]);
  expect(await action()).toBe("Play");
  expect(await page.$eval(".tv-hero .tv-status", (e) => (e as HTMLElement).innerText.trim())).toBe("Servers online");
}, 240_000);
