// The setup wizard and the settings page in the real launcher (Qt WebEngine under Xvfb) with a
// fresh data folder and a temporary home: the first run on the demo download folder starts the
// install and lands on home; "Copy" on the Game tab reaches the clipboard. Skipped while the
// launcher does not serve this build's pages.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { screenshot } from "./harness/browser";
import { launcherAvailable, noted, noteWhileShown, startLauncher, waitFor, type RunningLauncher } from "./harness/launcher";

let launcher: RunningLauncher;

beforeAll(async () => {
  if (!launcherAvailable) return;
  launcher = await startLauncher({ demo: true });
}, 300_000);

afterAll(async () => {
  await launcher?.stop();
});

const pressButton = (page: Page, label: string) =>
  waitFor(`the button ${label}`, () =>
    page.evaluate((l) => {
      const b = [...document.querySelectorAll("button")].find((x) => x.textContent?.trim() === l);
      if (!b || b.getAttribute("aria-disabled") === "true" || b.disabled) return false;
      b.click();
      return true;
    }, label),
  );

it.skipIf(!launcherAvailable)("first run: the wizard on the suggested folder starts the install and shows home", async () => {
  const page = await launcher.page("app://localhost/index.html");
  await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
  await waitFor("the wizard", () => page.$("[data-page=setup][data-mode=firstRun]").then((e) => !!e), 60_000);
  await pressButton(page, "Next");
  const folder = await waitFor("the suggested folder", () =>
    page.$eval("input[aria-label='Install folder']", (e) => (e as HTMLInputElement).value).then((v) => v || false),
  );
  expect(folder).toMatch(/\/TarvoGames\//);
  await pressButton(page, "Next");
  await page.evaluate(() => (document.querySelectorAll("[role=checkbox]")[2] as HTMLElement).click());
  await waitFor("the install button", () =>
    page.evaluate(() => [...document.querySelectorAll("button")].some((b) => b.textContent?.startsWith("Install ") && b.getAttribute("aria-disabled") === "false")),
  );
  // The demo build installs in well under a second, so its progress is noted as it shows rather
  // than polled for.
  await noteWhileShown(page, "progress", ".tv-jobpill, .tv-progress");
  await page.evaluate(() => [...document.querySelectorAll("button")].find((b) => b.textContent?.startsWith("Install "))!.click());
  await waitFor("the home page", () => page.$("[data-page=home]").then((e) => !!e), 60_000);
  // On a busy machine the page may get the finished install before it ever drew its progress
  // (the publisher sends only the newest view): the install counts as started once either shows.
  await waitFor(
    "the install's progress or the installed game's Play",
    async () =>
      (await noted(page, "progress")).length > 0 ||
      page.evaluate(() => !!document.querySelector("[data-page=home]") && [...document.querySelectorAll("button")].some((b) => b.textContent?.trim() === "Play")),
    60_000,
  );
  await screenshot(page, "wizard", "launcher-first-run");

  // The Game tab's Copy, with the page focused as a click gives it.
  await page.evaluate(() => (document.querySelector(".tv-tbtn") as HTMLElement).click());
  await waitFor("the settings page", () => page.$("[data-page=settings]").then((e) => !!e));
  await page.evaluate(() => [...document.querySelectorAll("[role=tab]")].find((t) => t.textContent === "Game")!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
  await waitFor("an installed build", () => page.$("button[aria-label='Copy version and build']:not([disabled])").then((e) => !!e), 120_000);
  await page.click("button[aria-label='Copy version and build']");
  const title = await waitFor("the copy toast", () =>
    page.$$eval(".tv-toast-title", (t) => t.map((x) => x.textContent).find((x) => x === "Copied to clipboard" || x === "Couldn’t copy") ?? false),
  );
  expect(title).toBe("Copied to clipboard");
  const copied = await page.evaluate(() => navigator.clipboard.readText().catch(() => null));
  if (copied !== null) expect(copied).toMatch(/^Tarvo: Mirandel .+ \(build .+, live\)$/);
}, 240_000);
