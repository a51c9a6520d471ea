// Problem reports in the real launcher (Qt WebEngine under Xvfb), its configuration pointing the
// report web API at a loopback report server: a sent report shows "Thanks, we got it" and is
// listed under "Your reports"; the team's message, picked up by the list's forced refresh,
// shows in the thread, and the player's answer reaches the server. Skipped while the launcher
// does not serve this build's pages.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { screenshot } from "./harness/browser";
import { launcherAvailable, startLauncher, waitFor, type RunningLauncher } from "./harness/launcher";
import { startReportServer, type ReportServer } from "./harness/reportServer";

let reports: ReportServer;
let launcher: RunningLauncher;

beforeAll(async () => {
  if (!launcherAvailable) return;
  reports = await startReportServer();
  launcher = await startLauncher({ demo: true, settings: { setupDone: true, closeToTray: false }, reportApi: reports.api });
}, 300_000);

afterAll(async () => {
  await launcher?.stop();
  await reports?.close();
});

const click = async (page: Page, label: string) =>
  (await page.waitForSelector(`::-p-xpath(//button[normalize-space(.)="${label}"])`, { timeout: 60_000 }))!.click();
// Each step may take a minute on a loaded two-core machine; building the report, two.
const shows = (page: Page, selector: string, text: string, ms = 60_000) =>
  waitFor(
    `${selector} reading ${text}`,
    () => page.$$eval(selector, (all, t) => all.some((e) => e.textContent === t), text),
    ms,
  );

it.skipIf(!launcherAvailable)("a sent report is listed; the team's message shows in the thread and the answer is sent", async () => {
  const page = await launcher.page("app://localhost/index.html");
  await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
  await waitFor("the home page", () => page.$("[data-page=home]").then((e) => !!e), 60_000);

  await page.click("button[aria-label=\"More options\"]");
  await click(page, "Report a problem…");
  await page.waitForSelector("[data-report-at=form]");
  await page.click("::-p-xpath(//button[@role='radio'][b='Stuck on a loading screen'])");
  await page.type(".tv-report-desc", "Black screen after the logo.");
  await click(page, "Send report");
  await shows(page, ".tv-dialog-title", "Thanks, we got it", 120_000);
  const id = await page.$eval(".tv-report-id", (e) => e.textContent ?? "");
  const filed = reports.reports.get(id);
  expect(filed?.fields).toMatchObject({ category: "stuck-loading", description: "Black screen after the logo.", os: "linux" });
  expect(filed?.files).toEqual([{ name: `${id}.zip`, bytes: expect.any(Number) }]);
  await screenshot(page, "report", "launcher-sent");

  await click(page, "Your reports");
  await page.waitForSelector("[data-report-at=list]");
  await waitFor("the new ticket listed", () => page.$$eval(".tv-ticket small", (s) => s.map((x) => x.textContent ?? "")).then((rows) => rows.some((r) => r.startsWith(`${id} · `))));

  // The team asks; the list asks the server again (with force) each time it shows.
  reports.teamWrites(id, "Mia", "Which graphics card does this PC have?", "need-info");
  await page.click(".tv-ticket");
  await page.waitForSelector("[data-report-at=ticket]");
  await page.click(".tv-ticket-back");
  await shows(page, ".tv-ticket-preview", "Mia: Which graphics card does this PC have?");
  expect(await page.$eval(".tv-ticket .tv-tpill", (e) => e.textContent)).toBe("Needs your answer");
  await page.click(".tv-ticket");
  await shows(page, ".tv-msg.team p", "Which graphics card does this PC have?");
  expect(await page.$eval(".tv-msg.team small", (e) => e.textContent)).toMatch(/^Mia · Tarvo team · /);

  await page.type(".tv-ticket-answer", "A GeForce GTX 1060.");
  // Without fresh logs, so the answer carries the text alone.
  await page.click(".tv-check");
  await click(page, "Send answer");
  await shows(page, ".tv-msg.player p", "A GeForce GTX 1060.");
  expect(await page.$eval(".tv-ticket-answer", (e) => (e as HTMLTextAreaElement).value)).toBe("");
  expect(reports.requests.filter((r) => r.path === "/answer").map((r) => r.fields)).toEqual([{ reportId: id, text: "A GeForce GTX 1060." }]);
  await screenshot(page, "report", "launcher-thread");
}, 480_000);

// A report server that reads the upload and never answers: while the report is sent the player
// closes the dialog and the window behind takes clicks; opened again, the dialog shows the send,
// whose Cancel sending saves the report, sent once; the server had it whole, so the player is
// told it may be there and not asked to send it again.
it.skipIf(!launcherAvailable)("a report server that never answers: the window stays usable, Cancel sending saves the report", async () => {
  const page = await launcher.page("app://localhost/index.html");
  reports.silentUploads = true;
  const uploads = () => reports.requests.filter((r) => r.path === "/upload").length;
  const before = uploads();
  if (await page.$(".tv-report")) await page.keyboard.press("Escape");
  if (await page.$(".tv-report")) await click(page, "Close");
  await waitFor("the dialog closed", () => page.$(".tv-report").then((e) => !e), 60_000);
  const openReports = async () => {
    await page.click("button[aria-label=\"More options\"]");
    await click(page, "Report a problem…");
    await page.waitForSelector(".tv-report");
  };
  await openReports();
  if (await page.$("[data-report-at=list]")) await click(page, "Report a new problem");
  await page.waitForSelector("[data-report-at=form]");
  await page.click("::-p-xpath(//button[@role='radio'][b='The game crashed or froze'])");
  await click(page, "Send report");
  await page.waitForSelector("[data-report-at=working]");
  await waitFor("the upload at the server", async () => uploads() === before + 1, 180_000);
  expect(await page.$$eval(".tv-report .tv-dialog-btns button", (b) => b.map((x) => x.textContent))).toEqual(["Cancel sending", "Close"]);
  await screenshot(page, "report", "launcher-silent-server-working");

  await click(page, "Close");
  await waitFor("the dialog closed", () => page.$(".tv-report").then((e) => !e), 60_000);
  const reachable = await page.$eval(".tv-action", (b) => {
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && b.contains(hit);
  });
  expect(reachable).toBe(true);

  await openReports();
  await page.waitForSelector("[data-report-at=working]");
  await click(page, "Cancel sending");
  await shows(page, ".tv-dialog-title", "Sent, but not confirmed");
  expect(await page.$eval(".tv-report-text", (e) => e.textContent ?? "")).toMatch(
    /^It wasn’t confirmed \(you cancelled the sending after the whole report had reached the report server, before it answered\)\. The server may already have it, so there’s no need to send it again\. We saved it (on your Desktop|in .+) as .+\.zip, in case the .+ team asks for it\.$/,
  );
  expect(uploads()).toBe(before + 1);
  await screenshot(page, "report", "launcher-silent-server-cancelled");
  reports.silentUploads = false;
}, 480_000);
