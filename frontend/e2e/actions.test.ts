// The shell's answers to game events in Debian's Chromium against the fake back-end: the
// disk-space dialog on a change into that error, the closed-game toast and its report start,
// the finished-job toast; pictures in e2e/artifacts/actions/.
import { expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { openPage, screenshot } from "./harness/browser";
import { useSite } from "./harness/site";

const site = useSite();

async function openHome(): Promise<Page> {
  const page = await openPage(site.browser, `${site.server.origin}/index.html`);
  await page.waitForSelector("[data-page=home]");
  await page.waitForFunction(() => window.__TARVO_FAKE__.listeners("job-finished") > 0 && window.__TARVO_FAKE__.listeners("game-exited") > 0);
  return page;
}

const withState = (page: Page, state: Record<string, unknown>) =>
  page.evaluate((s) => {
    const game = window.__TARVO_FAKE__.state().games[0];
    window.__TARVO_FAKE__.emit("game-changed", { ...game, state: s });
  }, state);

it("disk space: the dialog once on the change into the error offers Retry, Choose another folder and Close", async () => {
  const page = await openHome();
  await withState(page, { kind: "working", job: "update", progress: null });
  const full = {
    kind: "error",
    code: "diskSpace",
    job: "update",
    message: "The disk that holds the game’s folder (/home) is full. The download needs about 67.2 MB more: free up that much space, then press Retry.",
  };
  await withState(page, full);
  await page.waitForSelector("::-p-text(Not enough disk space)");
  await screenshot(page, "actions", "disk-space");
  // What the sentence tells the player to press is there; the button that only closes says so.
  expect(await page.$$eval(".tv-dialog-btns button", (b) => b.map((x) => x.textContent))).toEqual([
    "Close",
    "Choose another folder",
    "Retry",
  ]);
  const calls = () => page.evaluate(() => window.__TARVO_FAKE__.calls().map((c: { cmd: string }) => c.cmd));
  const before = (await calls()).length;
  await page.click("::-p-xpath(//button[normalize-space(.)='Close'])");
  await withState(page, { ...full, message: "still full" });
  await new Promise((r) => setTimeout(r, 200));
  expect(await page.$(".tv-dialog")).toBeNull();
  expect((await calls()).slice(before).filter((c) => c === "cancel_job" || c === "resume_job")).toEqual([]);

  // Retry resumes the job that ran into the full disk.
  await withState(page, { kind: "working", job: "update", progress: null });
  await withState(page, full);
  await page.waitForSelector("::-p-text(Not enough disk space)");
  await page.click("::-p-xpath(//button[normalize-space(.)='Retry'])");
  await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: { cmd: string }) => c.cmd === "resume_job"));

  await withState(page, { kind: "ready" });
  await withState(page, full);
  await page.waitForSelector("::-p-text(Not enough disk space)");
  await page.click("::-p-xpath(//button[normalize-space(.)='Choose another folder'])");
  await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: { cmd: string }) => c.cmd === "pick_folder"));
  await page.close();
});

it("a game closed after 15 s offers the report form preset wont-open; another error kind is a toast", async () => {
  const page = await openHome();
  await page.evaluate(() => window.__TARVO_FAKE__.emit("game-exited", { gameId: "city", seconds: 15, exitCode: 1, hung: false }));
  await page.waitForSelector("::-p-text(The game closed after 15 seconds)");
  await page.click(".tv-toast-action");
  await page.waitForSelector("[data-report-at=form]");
  expect(await page.$eval(".tv-report-cat.on b", (e) => e.textContent)).toBe("The game won’t open");
  await page.click("::-p-xpath(//button[normalize-space(.)='Cancel'])");

  await withState(page, { kind: "checking" });
  await withState(page, { kind: "error", code: "network", message: "Lost the connection." });
  await page.waitForSelector("::-p-text(Couldn’t check for updates)");
  expect(await page.$$eval(".tv-toast-body", (b) => b.map((x) => x.textContent))).toContain("Lost the connection.");
  await page.close();
});

it("a finished repair that rebuilt one file says file", async () => {
  const page = await openHome();
  await page.evaluate(() => window.__TARVO_FAKE__.emit("job-finished", { gameId: "city", kind: "repair", report: { filesRebuilt: 1 } }));
  await page.waitForSelector("::-p-text(Fixed 1 file.)");
  expect(page.errors).toEqual([]);
  await page.close();
});

it("from home: the menu's verify, the extra window, and Play on the finished install's toast", async () => {
  const page = await openHome();
  await page.click("button[aria-label='More options']");
  await page.click("::-p-text(Verify & repair files)");
  await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: { cmd: string }) => c.cmd === "start_repair"));

  await page.evaluate(() => window.__TARVO_FAKE__.setGame("city", { state: { kind: "ready", installedVersion: "1.4.2" } }));
  await page.waitForSelector("button[aria-label='Open another game window']:not([disabled])");
  await page.click("button[aria-label='Open another game window']");
  await page.waitForSelector("::-p-text(Opening another game window)");

  await page.evaluate(() => window.__TARVO_FAKE__.emit("job-finished", { gameId: "city", kind: "install", report: null }));
  await page.waitForSelector("::-p-text(Tarvo City is installed and ready to play.)");
  await page.evaluate(() => window.__TARVO_FAKE__.clearCalls());
  await page.evaluate(() => [...document.querySelectorAll(".tv-toast-action")].find((b) => b.textContent === "Play")!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
  await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: { cmd: string }) => c.cmd === "play"));
  expect(page.errors).toEqual([]);
  await page.close();
});
