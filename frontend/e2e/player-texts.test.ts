// What the player reads agrees with what happens, in Debian's Chromium against the fake
// back-end: a time left not yet known, a move's card and dialog, the counts of a repair, the
// refusals and a cancelled switch, and where a report's answer shows; a picture of each in
// e2e/artifacts/texts/.
import { describe, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { openPage, screenshot } from "./harness/browser";
import { defaultFixtures, type Fixtures } from "./fake";
import { useSite } from "./harness/site";

const site = useSite();

const MB = 1e6;

async function openHome(change: (f: Fixtures) => void = () => {}, prepare?: () => void) {
  const f = defaultFixtures();
  change(f);
  const page = await openPage(site.browser, `${site.server.origin}/index.html`, { fake: f, prepare, viewport: { width: 1280, height: 760 } });
  await page.waitForSelector("[data-page=home] .tv-action");
  await page.waitForFunction(() => !!window.__TARVO_FAKE__.shell());
  return page;
}

const setGame = (page: Page, patch: Record<string, unknown>) =>
  page.evaluate((p) => void window.__TARVO_FAKE__.setGame("city", p), patch);
const text = (page: Page, selector: string) => page.$eval(selector, (e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim());
const waitText = (page: Page, selector: string, value: string) =>
  page
    .waitForFunction(
      (s, v) => (document.querySelector(s) as HTMLElement | null)?.innerText.replace(/\s+/g, " ").trim() === v,
      { timeout: 10_000 },
      selector,
      value,
    )
    .catch(async () => {
      const seen = await page.$eval(selector, (e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim()).catch(() => "nothing");
      throw new Error(`${selector} reads "${seen}", not "${value}"`);
    });
// The newest toast: its title, body and the colour of its icon (the tone).
const lastToast = (page: Page) =>
  page.$$eval(".tv-toast", (list) => {
    const t = list[list.length - 1] as HTMLElement | undefined;
    if (!t) return null;
    return {
      title: t.querySelector(".tv-toast-title")?.textContent ?? "",
      body: t.querySelector(".tv-toast-body")?.textContent ?? "",
      colour: (t.querySelector(".tv-toast-icon") as HTMLElement).style.color,
    };
  });
const sky = "rgb(124, 198, 255)";
const coral = "rgb(255, 123, 110)";

const progress = (phase: string, percent: number, doneBytes: number, totalBytes: number) => ({
  phase, percent, doneBytes, totalBytes, bytesPerSecond: 0, etaSeconds: null,
});

describe("a job's card", () => {
  it("a time left not yet known is not Almost done: an install at 1 %, an update at 0 %, a check at 0 MB", async () => {
    const page = await openHome();
    const rows: [string, Record<string, unknown>, string][] = [
      ["install-1", { kind: "working", job: "install", progress: progress("downloading", 1, 1 * MB, 9 * MB) }, "1 MB of 9 MB · Estimating…"],
      ["update-0", { kind: "working", job: "update", progress: progress("downloading", 0.2, 0, 9 * MB) }, "0 MB of 9 MB · Estimating…"],
      ["repair-0", { kind: "working", job: "repair", progress: progress("verifying", 0, 0, 12 * MB) }, "0 MB of 12 MB checked · Estimating…"],
      // Every byte of the phase is done: then it is almost done.
      ["update-all-done", { kind: "working", job: "update", progress: progress("applying", 97, 9 * MB, 9 * MB) }, "9 MB of 9 MB · Almost done"],
    ];
    for (const [name, state, stats] of rows) {
      await setGame(page, { state });
      await waitText(page, ".tv-progress-stats", stats);
      await screenshot(page, "texts", `time-${name}`);
    }
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("a move speaks of a move: copying the game, then moving the player's files with no percentage in the title bar", async () => {
    const page = await openHome();
    await setGame(page, { state: { kind: "working", job: "move", progress: progress("applying", 0, 0, 13 * MB) } });
    await waitText(page, ".tv-progress-phase", "Copying the game");
    expect(await text(page, ".tv-progress-job")).toBe("Moving");
    expect(await text(page, ".tv-jobpill")).toBe("Moving 0%");
    await screenshot(page, "texts", "move-copying");

    await setGame(page, { state: { kind: "working", job: "move", progress: progress("carrying", 100, 0, 0) } });
    await waitText(page, ".tv-progress-phase", "Moving your files");
    expect(await text(page, ".tv-jobpill")).toBe("Moving");
    expect(await page.$eval(".tv-jobpill", (e) => e.getAttribute("title"))).toBe("Moving");
    await screenshot(page, "texts", "move-carrying");
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("the move dialog's size is what the move carries, the player's files with the build", async () => {
    const page = await openHome((f) => {
      Object.assign(f.games[0], { installed: { buildId: "b-0412", version: "1.4.2", installedBytes: 13 * MB } });
      f.misc.moveBytes = 69 * MB;
    });
    await page.click(".tv-more[aria-label='More options']");
    await (await page.waitForSelector("::-p-xpath(//button[normalize-space(.)='Move install…'])"))!.click();
    await waitText(page, ".tv-dialog-title", "Move the game");
    expect(await text(page, ".tv-dialog-rows")).toBe("Now in /home/player/Games/Tarvo City Size 69 MB");
    await screenshot(page, "texts", "move-dialog");
    expect(page.errors).toEqual([]);
    await page.close();
  });
});

describe("counts, refusals and choices", () => {
  it("the damaged files found before Play do not promise the repair's count; a refused extra window names a game window", async () => {
    const page = await openHome();
    await page.evaluate(() => window.__TARVO_FAKE__.replace("play", { kind: "repairNeeded", files: 2 }));
    await page.click(".tv-action");
    await waitText(page, ".tv-dialog-title", "We found 2 damaged files");
    expect(await text(page, ".tv-dialog-body")).toBe(
      "Repair checks every file of the game and re-downloads only the damaged ones. Everything else stays as it is.",
    );
    await screenshot(page, "texts", "repair-needed");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.querySelector(".tv-dialog"));

    await page.evaluate(() => window.__TARVO_FAKE__.reject("play_another", "The game could not start."));
    await page.click(".tv-another");
    await page.waitForSelector(".tv-toast");
    expect(await lastToast(page)).toEqual({ title: "Couldn’t open another game window", body: "The game could not start.", colour: coral });
    await screenshot(page, "texts", "another-window-refused");
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("a channel switch under way says where it goes; the player's own Cancel is told as a choice, not a failure", async () => {
    const cancelled = "The switch to the qa channel was cancelled; the game stays on the build it follows now.";
    const page = await openHome(
      (f) => Object.assign(f.games[0], { links: {} }),
      () => localStorage.setItem("tarvo.qaPanelOpen", "1"),
    );
    await page.waitForSelector("#tv-qa-panel");
    await page.evaluate((sentence) => {
      window.__TARVO_FAKE__.hold("set_channel");
      window.__TARVO_FAKE__.reject("set_channel", sentence);
    }, cancelled);
    await page.click(".tv-qa-card .tv-seg button:nth-child(2)");
    await page.waitForSelector(".tv-qa-switching");
    expect(await text(page, ".tv-qa-switching")).toBe("Switching to the QA build… Cancel");
    await screenshot(page, "texts", "switch-under-way");
    await page.click(".tv-qa-switching button");
    await page.evaluate(() => window.__TARVO_FAKE__.release("set_channel"));
    await page.waitForSelector(".tv-toast");
    expect(await lastToast(page)).toEqual({ title: "Switch cancelled", body: cancelled, colour: sky });
    expect(await page.$(".tv-qa-switching")).toBeNull();
    await screenshot(page, "texts", "switch-cancelled");
    expect(page.errors).toEqual([]);
    await page.close();
  });
});

describe("the words after a failure", () => {
  const folder = "/home/player/Games/Tarvo City";
  const errorCard = async (page: Page) => [await text(page, ".tv-errorcard-title"), await text(page, ".tv-errorcard-body")];

  it("a failed start says once what failed, and the reason begins as a sentence", async () => {
    const page = await openHome();
    const reason = "it asks for the program /lib64/ld-linux-x86-64.so.2, which is not on this computer. Install it, then try again.";
    await page.evaluate((r) => window.__TARVO_FAKE__.reject("play", `Could not start the game: ${r}`), reason);
    await page.click(".tv-action");
    await page.waitForSelector(".tv-toast");
    expect(await lastToast(page)).toEqual({ title: "Couldn’t start the game", body: `I${reason.slice(1)}`, colour: coral });
    await screenshot(page, "texts", "start-failed");
    expect(page.errors).toEqual([]);
    await page.close();
  });

  // Each row: the job that stopped (none: a check), the launcher's sentence, then the toast's
  // title, the card's title and Retry's whole text.
  const stopped: [string, string | null, string, string, string, string][] = [
    ["install-stopped", "install",
      `The file ${folder}/levels/forest.lvl is not part of the game, and the game needs its place. Move it out of the game's folder (${folder}), then press Retry.`,
      "Couldn’t install the game", "The install stopped", "Retry Resumes the install"],
    ["update-stopped", "update",
      `The launcher may not write in the game's folder (${folder}). Give your account write access to it or choose another folder, then press Retry.`,
      "Couldn’t update the game", "The update stopped", "Retry Resumes the update"],
    ["check-failed", null, "The download server answered 503.", "Couldn’t check for updates", "Couldn’t check for updates", "Retry Checks again"],
  ];
  it.each(stopped)("%s: the toast, the card and Retry name what failed", async (name, job, sentence, toast, card, retry) => {
    const page = await openHome();
    await setGame(page, { state: job ? { kind: "working", job, progress: progress("downloading", 40, 4 * MB, 10 * MB) } : { kind: "checking" } });
    await setGame(page, { state: { kind: "error", message: sentence, code: job ? "io" : "http", retryable: true, job } });
    await page.waitForSelector(".tv-toast");
    expect(await lastToast(page)).toEqual({ title: toast, body: sentence, colour: coral });
    expect(await errorCard(page)).toEqual([card, sentence]);
    await waitText(page, ".tv-action", retry);
    await screenshot(page, "texts", name);
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("a start that could not finish an uninstall shows why on the home page", async () => {
    const told = `The launcher could not finish uninstalling the game from ${folder}: your account may not delete ${folder}/data/b.bin. It tries again each time it starts; you can also delete what is left of the game there yourself.`;
    const page = await openHome((f) =>
      Object.assign(f.games[0], { installed: null, state: { kind: "error", message: told, code: "io", retryable: false, job: null } }),
    );
    await waitText(page, ".tv-action", "Retry Checks again");
    expect(await errorCard(page)).toEqual(["A problem with the game’s folder", told]);
    await screenshot(page, "texts", "uninstall-unfinished");
    expect(page.errors).toEqual([]);
    await page.close();
  });
});

describe("where a report's answer shows", () => {
  it("the sent report names the More options button, whose dot and menu lead to Report a problem…", async () => {
    const answered = {
      id: "R-7c21d0", gameId: "city", category: "crash", categoryLabel: "The game crashed or froze", description: "It froze.",
      createdAt: "2026-12-11T18:40:00Z", status: "need-info", fixedIn: "", updatedAt: "2026-12-12T09:10:00Z",
      messages: [{ from: "team", name: "Mia", text: "Which graphics card?", at: "2026-12-12T09:10:00Z" }], unread: true,
    };
    const page = await openHome((f) => void (f.misc.tickets = [answered]));
    await page.evaluate(() => window.__TARVO_FAKE__.shell().openReport({ at: "form", preset: "crash" }));
    await page.waitForSelector(".tv-report");
    await (await page.waitForSelector("::-p-xpath(//button[normalize-space(.)='Send report'])"))!.click();
    await page.waitForSelector("[data-report-at=done]");
    expect(await text(page, ".tv-report-text")).toBe(
      "The team will look at it and answer here. When they do, the More options button (…) next to Play gets a dot: choose Report a problem… there to see your reports, our messages and to answer.",
    );
    await screenshot(page, "texts", "report-sent");
    await (await page.waitForSelector("::-p-xpath(//button[normalize-space(.)='Done'])"))!.click();
    await page.waitForFunction(() => !document.querySelector(".tv-report"));

    // An answer waits: the dot is on the button the sentence names, and its menu marks the entry.
    await page.waitForSelector(".tv-more[aria-label='More options'] .tv-more-dot");
    await page.click(".tv-more[aria-label='More options']");
    await page.waitForSelector(".tv-home-menu");
    const dotted = await page.$$eval(".tv-home-menu .tv-menu-item", (list) =>
      list.filter((e) => e.querySelector(".tv-menu-dot[aria-label='New answer']")).map((e) => (e as HTMLElement).innerText.trim()),
    );
    expect(dotted).toEqual(["Report a problem…"]);
    await screenshot(page, "texts", "report-answered-menu");
    expect(page.errors).toEqual([]);
    await page.close();
  });
});
