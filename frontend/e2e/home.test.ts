// The home page in Debian's Chromium against the fake back-end: the main action and progress
// card through the main road's states, the banners, the menu, the news card and the play
// outcomes' dialogs, with a picture of each in e2e/artifacts/home/.
import { describe, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { openPage, screenshot, type OpenOptions } from "./harness/browser";
import { defaultFixtures, type Fixtures } from "./fake";
import { useSite } from "./harness/site";

const site = useSite();

const GB = 1e9;
const MB = 1e6;
// Speeds count in 1,024s, the unit the download limit is set in.
const MiB = 1024 ** 2;

function fixtures(change: (f: Fixtures) => void): Fixtures {
  const f = defaultFixtures();
  change(f);
  return f;
}

async function openHome(options: OpenOptions = {}) {
  const page = await openPage(site.browser, `${site.server.origin}/index.html`, options);
  await page.waitForSelector("[data-page=home] .tv-action");
  await page.waitForFunction(() => !!window.__TARVO_FAKE__.shell());
  return page;
}

const setGame = (page: Page, patch: Record<string, unknown>) =>
  page.evaluate((p) => void window.__TARVO_FAKE__.setGame("city", p), patch);
const text = (page: Page, selector: string) => page.$eval(selector, (e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim());
const raw = (page: Page, selector: string) => page.$eval(selector, (e) => e.textContent ?? "");
const texts = (page: Page, selector: string) =>
  page.$$eval(selector, (list) => list.map((e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim()));
const waitText = (page: Page, selector: string, value: string) =>
  page.waitForFunction(
    (s, v) => (document.querySelector(s) as HTMLElement | null)?.innerText.replace(/\s+/g, " ").trim() === v,
    { timeout: 10_000 },
    selector,
    value,
  );
const calls = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__TARVO_FAKE__.calls().filter((x: { cmd: string }) => x.cmd === c).length, cmd);

const installed = { buildId: "b-0412", version: "1.4.2", installedBytes: 4.5 * GB };
const newer = { buildId: "b-0420", version: "1.5.0", downloadBytes: 700 * MB, installBytes: 4.6 * GB, required: false };
const downloading = { phase: "downloading", percent: 37.4, doneBytes: 262 * MB, totalBytes: 700 * MB, bytesPerSecond: 12.5 * MiB, etaSeconds: 35 };

const moveStopped = "The launcher may not write in the game's folder (/media/player/Games/Tarvo City). Give your account write access to it or choose another folder, then press Retry.";
const refused = "could not replace /home/player/Games/Tarvo City/notes.txt: it is a file that is not part of the game; move it elsewhere and try again";

// Each row: the game's record, then what the action, its sub line, the version line and the
// error card (title and sentence) read.
const states: [string, Record<string, unknown>, { action: string; sub?: string; version: string; progress?: string[]; card?: string[] }][] = [
  ["not-installed",
    { installed: null, latest: newer, state: { kind: "notInstalled", latestVersion: "1.5.0", installBytes: 4.6 * GB, downloadBytes: 4.6 * GB } },
    { action: "Install 4.6 GB", version: "Latest 1.5.0 · Not installed" }],
  ["installing-preparing",
    { installed: null, latest: newer, state: { kind: "working", job: "install", progress: { phase: "preparing", percent: 0, doneBytes: 0, totalBytes: 0, bytesPerSecond: 0, etaSeconds: null } } },
    { action: "Pause", version: "Installing 1.5.0", progress: ["Installing · 1.5.0", "Preparing", "", "Getting things ready… Just a moment"] }],
  ["updating-downloading",
    { installed, latest: newer, state: { kind: "working", job: "update", progress: downloading } },
    { action: "Pause", version: "Installed 1.4.2 · Latest 1.5.0",
      progress: ["Updating · 1.4.2 → 1.5.0", "Downloading", "37%", "262 MB of 700 MB · 12.5 MB/s · Less than a minute left"] }],
  ["paused",
    { installed, latest: newer, state: { kind: "paused", job: "update", progress: downloading } },
    { action: "Resume Paused", version: "Installed 1.4.2 · Latest 1.5.0",
      progress: ["Updating · 1.4.2 → 1.5.0", "Paused", "37%", "262 MB of 700 MB · Resume when you’re ready"] }],
  ["verifying",
    { installed, latest: { ...newer, ...installed }, state: { kind: "working", job: "repair", progress: { phase: "verifying", percent: 64.2, doneBytes: 2.9 * GB, totalBytes: 4.5 * GB, bytesPerSecond: 0, etaSeconds: 20 } } },
    { action: "Verifying…", version: "Installed 1.4.2 · Up to date",
      progress: ["Repairing files", "Verifying files", "64%", "2.90 GB of 4.50 GB checked · Less than a minute left"] }],
  // A copying move's end carries the player's own files: named, with nothing to pause or cancel.
  ["moving-carrying",
    { installed, latest: { ...newer, ...installed }, state: { kind: "working", job: "move", progress: { phase: "carrying", percent: 100, doneBytes: 0, totalBytes: 0, bytesPerSecond: 0, etaSeconds: null } } },
    { action: "Moving…", version: "Installed 1.4.2 · Up to date",
      progress: ["Moving", "Moving your files", "", "Copying your own files to the new folder… Just a moment"] }],
  ["ready", { installed, latest: { ...newer, ...installed }, state: { kind: "ready", installedVersion: "1.4.2" } },
    { action: "Play", version: "Installed 1.4.2 · Up to date" }],
  ["update-available", { installed, latest: newer, state: { kind: "updateAvailable", installedVersion: "1.4.2", latestVersion: "1.5.0", downloadBytes: 700 * MB, required: false } },
    { action: "Update · 700 MB", version: "Installed 1.4.2 · Latest 1.5.0" }],
  ["playing", { installed, latest: { ...newer, ...installed }, state: { kind: "playing", startedAt: "2026-12-13T10:00:00Z" } },
    { action: "Playing Game is running", version: "Installed 1.4.2 · Up to date" }],
  ["offline-installed", { installed, latest: null, state: { kind: "offline", installedVersion: "1.4.2" } },
    { action: "Play Offline · updates not checked", version: "Installed 1.4.2" }],
  ["maintenance", { installed, latest: { ...newer, ...installed }, notice: { level: "warning", message: "Hidden by maintenance", url: "" },
    state: { kind: "maintenance", message: "Bridge works", endsAt: null, installedVersion: "1.4.2" } },
    { action: "Maintenance Back soon", version: "Installed 1.4.2 · Up to date" }],
  ["error-check", { installed, latest: newer, notice: null, state: { kind: "error", message: "The download server answered 503.", code: "http", retryable: true, job: null } },
    { action: "Retry Checks again", version: "Installed 1.4.2 · Latest 1.5.0", card: ["Couldn’t check for updates", "The download server answered 503."] }],
  ["error-retry", { installed, latest: newer, notice: null, state: { kind: "error", message: refused, code: "io", retryable: true, job: "update" } },
    { action: "Retry Resumes the update", version: "Installed 1.4.2 · Latest 1.5.0", card: ["The update stopped", refused] }],
  // A stopped move is named as one; an error without a sentence shows no empty card.
  ["error-move", { installed, latest: { ...newer, ...installed }, notice: null, state: { kind: "error", message: moveStopped, code: "io", retryable: true, job: "move" } },
    { action: "Retry Resumes the move", version: "Installed 1.4.2 · Up to date", card: ["The move stopped", moveStopped] }],
  ["error-without-sentence", { installed, latest: newer, notice: null, state: { kind: "error", message: " ", code: "io", retryable: true, job: "update" } },
    { action: "Retry Resumes the update", version: "Installed 1.4.2 · Latest 1.5.0" }],
];

describe("home page on the fake back-end", () => {
  it("the main action, progress card and version line through the main road's states", async () => {
    const page = await openHome();
    for (const [name, patch, expected] of states) {
      await setGame(page, patch);
      await waitText(page, ".tv-version", expected.version);
      expect([name, await text(page, ".tv-action")]).toEqual([name, expected.action]);
      const disabled = await page.$eval(".tv-action", (e) => e.getAttribute("aria-disabled") === "true");
      expect([name, disabled]).toEqual([name, ["Verifying…", "Moving…", "Playing Game is running", "Maintenance Back soon"].includes(expected.action)]);
      if (expected.progress) {
        const shown = [
          await text(page, ".tv-progress-job"),
          await text(page, ".tv-progress-phase"),
          await text(page, ".tv-progress-pct"),
          await text(page, ".tv-progress-stats"),
        ];
        expect([name, shown]).toEqual([name, expected.progress]);
      } else {
        expect([name, await page.$(".tv-progress")]).toEqual([name, null]);
      }
      // The reason stays in sight while the error lasts; Retry's tooltip holds it too.
      const card = (await page.$(".tv-errorcard")) ? [await text(page, ".tv-errorcard-title"), await text(page, ".tv-errorcard-body")] : null;
      expect([name, card]).toEqual([name, expected.card ?? null]);
      if (expected.card) expect([name, await page.$eval(".tv-action", (e) => e.getAttribute("title"))]).toEqual([name, expected.card[1]]);
      if (!name.startsWith("update-")) await screenshot(page, "home", name);
    }
    // The status pill follows the state.
    expect(await text(page, ".tv-hero .tv-status")).toBe("Servers online");
    // An error the server's answer caused is not "Servers online" beside Retry.
    for (const [code, pill] of [["notPublished", "Not published yet"], ["http", "Server problem"], ["diskSpace", "Servers online"]]) {
      await setGame(page, { state: { kind: "error", message: "m", code, retryable: true } });
      await waitText(page, ".tv-action", "Retry Checks again");
      await waitText(page, ".tv-hero .tv-status", pill);
    }
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("the progress card follows the progress sent alone, and drops it once the job ended", async () => {
    const page = await openHome();
    const progress = (p: Record<string, unknown>) =>
      page.evaluate((q) => void window.__TARVO_FAKE__.setProgress("city", q), { ...downloading, ...p });
    await setGame(page, { installed, latest: newer, state: { kind: "working", job: "update", progress: downloading } });
    await waitText(page, ".tv-progress-pct", "37%");
    await progress({ percent: 52.9, doneBytes: 364 * MB });
    await waitText(page, ".tv-progress-pct", "52%");
    expect(await text(page, ".tv-progress-stats")).toBe("364 MB of 700 MB · 12.5 MB/s · Less than a minute left");
    expect(await text(page, ".tv-progress-job")).toBe("Updating · 1.4.2 → 1.5.0");
    await setGame(page, { state: { kind: "paused", job: "update", progress: { ...downloading, percent: 52.9 } } });
    await waitText(page, ".tv-progress-phase", "Paused");
    await progress({ percent: 53.2 });
    await waitText(page, ".tv-progress-pct", "53%");
    expect(await text(page, ".tv-progress-phase")).toBe("Paused");
    await setGame(page, { installed: { ...installed, ...newer }, latest: newer, state: { kind: "ready", installedVersion: "1.5.0" } });
    await page.waitForFunction(() => !document.querySelector(".tv-progress"));
    await page.evaluate(() => window.__TARVO_FAKE__.emit("game-progress", { gameId: "city", progress: { phase: "downloading", percent: 99 } }));
    expect(await page.$(".tv-progress")).toBeNull();
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("at the window's minimum size the stats line wraps between items and no line starts or ends with a separator", async () => {
    const page = await openHome({ viewport: { width: 1024, height: 640 } });
    const progress = { phase: "downloading", percent: 2.5, doneBytes: 1.23 * GB, totalBytes: 48.5 * GB, bytesPerSecond: 105.3 * MiB, etaSeconds: 7000 };
    await setGame(page, { installed: null, state: { kind: "working", job: "install", progress } });
    await page.waitForSelector(".tv-progress-stats .eta");
    const lines = await page.$eval(".tv-progress-stats", (box) => {
      const edge = box.getBoundingClientRect();
      const shown: { top: number; text: string }[] = [];
      for (const part of box.querySelectorAll("span")) {
        if (part.children.length > 0 || part.textContent === "") continue;
        const r = part.getBoundingClientRect();
        // Whatever lies outside the box is cut off and not seen.
        if (r.left >= edge.left && r.right <= edge.right) shown.push({ top: Math.round(r.top), text: part.textContent! });
      }
      const byLine = new Map<number, string[]>();
      for (const s of shown) byLine.set(s.top, [...(byLine.get(s.top) ?? []), s.text]);
      return [...byLine.values()];
    });
    expect(lines.length).toBeGreaterThan(1);
    for (const line of lines) {
      expect(line[0]).not.toBe("·");
      expect(line[line.length - 1]).not.toBe("·");
    }
    expect(await text(page, ".tv-progress-stats")).toBe("1.23 GB of 48.50 GB · 105.3 MB/s · About 7 min left");
    await screenshot(page, "home", "progress-stats-wrapped");
    await page.close();
  });

  it("pause, resume and cancel from the card; cancel asks first; failures toast", async () => {
    const page = await openHome();
    await setGame(page, { installed: null, state: { kind: "working", job: "install", progress: downloading } });
    await page.waitForSelector(".tv-progress");
    await page.click(".tv-pbtn[aria-label=Pause]");
    await waitText(page, ".tv-progress-phase", "Paused");
    await page.click(".tv-pbtn[aria-label=Resume]");
    await waitText(page, ".tv-progress-phase", "Downloading");
    await page.evaluate(() => window.__TARVO_FAKE__.reject("pause_job", "The job already ended."));
    await page.click(".tv-pbtn[aria-label=Pause]");
    await waitText(page, ".tv-toast-title", "Couldn’t pause");
    expect(await text(page, ".tv-toast-body")).toBe("The job already ended.");

    await page.click(".tv-pbtn[aria-label=Cancel]");
    await page.waitForSelector(".tv-dialog");
    expect(await text(page, ".tv-dialog-title")).toBe("Cancel the install?");
    expect(await texts(page, ".tv-dialog-row")).toEqual(["Downloaded 262 MB of 700 MB"]);
    await screenshot(page, "home", "dialog-cancel-install");
    await page.evaluate(() => [...document.querySelectorAll<HTMLButtonElement>(".tv-dialog-btns button")].find((b) => b.textContent === "Cancel download")!.click());
    await waitText(page, ".tv-action", "Install 4.5 GB");
    expect(await calls(page, "cancel_job")).toBe(1);
    await page.close();
  });

  it("cancelling a move asks about the move, follows its figures and closes when the move ends", async () => {
    const page = await openHome();
    const copying = (doneBytes: number) => ({ kind: "working", job: "move", progress: { ...downloading, phase: "applying", doneBytes } });
    await setGame(page, { state: copying(262 * MB) });
    await page.waitForSelector(".tv-progress");
    await page.click(".tv-pbtn[aria-label=Cancel]");
    await page.waitForSelector(".tv-dialog");
    expect(await text(page, ".tv-dialog-title")).toBe("Cancel the move?");
    expect(await text(page, ".tv-dialog-body")).not.toMatch(/download/i);
    expect(await texts(page, ".tv-dialog-row")).toEqual(["Copied 262 MB of 700 MB"]);
    await setGame(page, { state: copying(500 * MB) });
    await page.waitForFunction(() => document.querySelector(".tv-dialog-row-v")?.textContent === "500 MB of 700 MB");
    await screenshot(page, "home", "dialog-cancel-move");
    await setGame(page, { state: { kind: "ready", installedVersion: "1.4.2" } });
    await page.waitForFunction(() => !document.querySelector(".tv-dialog"));
    expect(await calls(page, "cancel_job")).toBe(0);
    await page.close();
  });

  it("Install starts the job; Play shows Launching… until the answer", async () => {
    const page = await openHome({
      fake: fixtures((f) => {
        f.games[0].installed = null;
        f.games[0].state = { kind: "notInstalled", latestVersion: "1.4.2", installBytes: 4.5 * GB, downloadBytes: 4.5 * GB };
      }),
    });
    await page.click(".tv-action");
    await waitText(page, ".tv-progress-phase", "Preparing");
    expect(await calls(page, "start_install")).toBe(1);

    await setGame(page, { installed, state: { kind: "ready", installedVersion: "1.4.2" } });
    await waitText(page, ".tv-action", "Play");
    await page.evaluate(() => window.__TARVO_FAKE__.replace("play", () => new Promise(() => {})));
    await page.click(".tv-action");
    await waitText(page, ".tv-action", "Launching…");
    await screenshot(page, "home", "launching");
    await page.close();
  });

  it("Retry resumes the job an error names, else dismisses the error and refreshes", async () => {
    const page = await openHome();
    const calls = () =>
      page.evaluate(() => window.__TARVO_FAKE__.calls().map((c: { cmd: string }) => c.cmd).filter((c: string) => /^(dismiss_error|refresh_game|resume_job)$/.test(c)));
    // A check's error names no job.
    const failed = { kind: "error", message: "The disk is full.", code: "io", retryable: true, job: null };
    await setGame(page, { state: failed });
    await waitText(page, ".tv-action", "Retry Checks again");
    await page.evaluate(() => window.__TARVO_FAKE__.clearCalls());
    await page.click(".tv-action");
    await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: { cmd: string }) => c.cmd === "refresh_game"));
    expect(await calls()).toEqual(["dismiss_error", "refresh_game"]);

    // A job's, whether this window saw it run or not.
    await setGame(page, { state: { ...failed, job: "update" } });
    await waitText(page, ".tv-action", "Retry Resumes the update");
    await page.evaluate(() => window.__TARVO_FAKE__.clearCalls());
    await page.click(".tv-action");
    await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: { cmd: string }) => c.cmd === "resume_job"));
    expect(await calls()).toEqual(["resume_job"]);
    await page.close();
  });

  it("a move's sentence left in the view is taken once and told as the move's toast", async () => {
    const page = await openHome();
    const note = "Some of your own files could not be copied to the new folder. They are still in /home/pat/Games/Tarvo City: notes.txt.";
    await setGame(page, { moveNote: note });
    await waitText(page, ".tv-toast-title", "Moved");
    expect(await text(page, ".tv-toast-body")).toBe(`Tarvo City is in its new folder. ${note}`);
    await screenshot(page, "home", "toast-move-note");
    await setGame(page, { notice: null });
    expect(await calls(page, "take_move_note")).toBe(1);
    expect(await texts(page, ".tv-toast-title")).toEqual(["Moved"]);
    await page.close();
  });

  it("banners: offline over a notice, a warning notice, an info notice without a link", async () => {
    const page = await openHome();
    await setGame(page, { notice: { level: "warning", message: "Servers restart at 14:00.", url: "https://tarvo.example/status" } });
    await waitText(page, ".tv-banner b", "Servers restart at 14:00.");
    expect(await page.$eval(".tv-banner", (e) => e.classList.contains("warning"))).toBe(true);
    expect(await texts(page, ".tv-banner button")).toEqual(["Learn more"]);
    await screenshot(page, "home", "notice-warning");
    await page.click(".tv-banner button");
    expect(await page.evaluate(() => window.__TARVO_FAKE__.calls().filter((c: { cmd: string }) => c.cmd === "open_url").map((c: { args: { url: string } }) => c.args.url))).toEqual([
      "https://tarvo.example/status",
    ]);

    await setGame(page, { notice: { level: "news", message: "Double coins this weekend!", url: "" } });
    await waitText(page, ".tv-banner b", "Double coins this weekend!");
    expect(await page.$eval(".tv-banner", (e) => e.classList.contains("info"))).toBe(true);
    expect(await page.$$(".tv-banner button")).toHaveLength(0);
    await screenshot(page, "home", "notice-info-no-link");

    await setGame(page, { state: { kind: "offline", installedVersion: "1.4.2" } });
    await waitText(page, ".tv-banner b", "Can’t reach the download server.");
    expect(await texts(page, ".tv-banner")).toEqual([expect.stringMatching(/^Can’t reach the download server\. Retrying in 1[12] s Retry now$/)]);
    expect(await text(page, ".tv-hero .tv-status")).toBe("Offline");
    const before = await calls(page, "refresh_game");
    await page.click(".tv-banner button");
    await page.waitForFunction((n) => window.__TARVO_FAKE__.calls().filter((c: { cmd: string }) => c.cmd === "refresh_game").length > n, {}, before);
    await page.close();
  });

  it("the menu in both forms; Open install folder and its failure", async () => {
    const page = await openHome();
    await page.click(".tv-more[aria-label='More options']");
    expect(await texts(page, ".tv-home-menu > *")).toEqual([
      "Settings", "", "Verify & repair files", "Open install folder", "Move install…", "Report a problem…", "", "Uninstall game",
    ]);
    await screenshot(page, "home", "menu-installed");
    await page.evaluate(() => window.__TARVO_FAKE__.reject("open_install_folder", "The folder is gone."));
    await page.evaluate(() => [...document.querySelectorAll<HTMLButtonElement>(".tv-menu-item")].find((b) => b.textContent === "Open install folder")!.click());
    await waitText(page, ".tv-toast-title", "Couldn’t open the folder");
    expect(await page.$(".tv-home-menu")).toBeNull();

    await setGame(page, { installed: null, state: { kind: "paused", job: "install", progress: downloading } });
    await page.waitForSelector(".tv-progress");
    expect(await page.$eval(".tv-another", (e) => [(e as HTMLButtonElement).disabled, e.getAttribute("title")])).toEqual([
      true, "Open another game window (QA): once the game is installed",
    ]);
    await page.click(".tv-more[aria-label='More options']");
    expect(await texts(page, ".tv-home-menu > *")).toEqual([
      "Settings", "", "Install folder /home/player/Games/Tarvo City", "Change install folder…", "Report a problem…",
    ]);
    const choose = await page.$eval(".tv-home-menu .tv-menu-item:nth-of-type(2)", (e) => [(e as HTMLButtonElement).disabled, e.getAttribute("title")]);
    expect(choose).toEqual([true, "Cancel the download first to pick another folder."]);
    await page.keyboard.press("Escape");
    await setGame(page, { installDir: null, state: { kind: "notInstalled", latestVersion: "1.4.2", installBytes: 4.5 * GB, downloadBytes: 4.5 * GB } });
    await waitText(page, ".tv-action", "Install 4.5 GB");
    await page.click(".tv-more[aria-label='More options']");
    expect(await texts(page, ".tv-home-menu > *")).toEqual(["Settings", "", "Install folder Not chosen yet", "Choose install folder…", "Report a problem…"]);
    await screenshot(page, "home", "menu-not-installed");
    // Install without a folder opens the wizard again, at its folder step.
    await page.keyboard.press("Escape");
    await page.click(".tv-action");
    await page.waitForSelector("[data-page=setup][data-mode=again]");
    await page.close();
  });

  it("news: three items with dots and arrows, socials in order, and the extra-window count", async () => {
    const page = await openHome({
      fake: fixtures((f) => {
        const misc = f.misc as { news: Record<string, unknown>[] };
        misc.news = [
          { id: "n1", tag: "Event", title: "Night market weekend", date: "2026-12-10", imageUrl: null, url: "https://tarvo.example/n1" },
          { id: "n2", tag: "", title: "New café furniture", date: "2026-12-05", imageUrl: null, url: "https://tarvo.example/n2" },
          { id: "n3", tag: "Patch", title: "Snow days are here", date: "2026-12-01", imageUrl: null, url: "" },
        ];
        f.games[0].links = { tiktok: "https://tiktok.example/t", discord: "https://discord.example/d", website: "", facebook: "javascript:alert(1)" };
        f.games[0].extraGames = 2;
        f.games[0].tagline = "A cozy city that’s always awake";
        (f.games[0].content as Record<string, unknown>).studio = "Harbour Lights";
      }),
    });
    await page.waitForSelector(".tv-news-dots");
    expect(await page.$$eval(".tv-news-dots button", (l) => l.map((b) => [b.getAttribute("aria-label"), (b as HTMLElement).style.width]))).toEqual([
      ["Night market weekend", "18px"], ["New café furniture", "6px"], ["Snow days are here", "6px"],
    ]);
    expect(await page.$$eval(".tv-socials button", (l) => l.map((b) => b.getAttribute("title")))).toEqual(["Discord", "Facebook", "TikTok"]);
    expect(await page.$eval(".tv-another", (e) => [e.getAttribute("title"), e.textContent])).toEqual(["Open another game window (QA) · 2 extra open", "+2"]);
    expect(await raw(page, ".tv-eyebrow")).toBe("Harbour Lights");
    expect(await text(page, ".tv-whatsnew")).toBe("What’s new · 1.4.2 · Dec 1, 2026 Snow days Snow on the roofs Read patch notes");
    await screenshot(page, "home", "news-three");
    // A link that is not a web link opens nothing.
    await page.click(".tv-socials button[title=Facebook]");
    await page.click(".tv-news-nav button[title=Next]");
    await waitText(page, ".tv-news-title", "New café furniture");
    expect(await calls(page, "open_url")).toBe(0);
    await page.close();
  });

  // The card draws the note's text and list as the patch notes page does: one item a line with
  // its bullet, the heading left out, cut after three lines.
  it("What’s new: a list stays a list, one item a line", async () => {
    const notes = ["## New", "Winter came early.", "- Snow on the roofs", "- **Lantern** shop opens at dusk", "- Trams run all night", "- Skating rink"].join("\n");
    const page = await openHome({
      fake: fixtures((f) => {
        const misc = f.misc as { history: { entries: Record<string, unknown>[] } };
        misc.history.entries[0].markdown = notes;
      }),
    });
    await page.waitForSelector(".tv-whatsnew-text");
    const drawn = await page.$eval(".tv-whatsnew-text", (box) => {
      const bottom = box.getBoundingClientRect().bottom;
      return {
        heading: box.querySelectorAll("h2").length,
        lines: Array.from(box.querySelectorAll("p, li")).map((e) => ({
          text: (e as HTMLElement).innerText,
          top: Math.round(e.getBoundingClientRect().top),
          bullet: getComputedStyle(e).display === "list-item",
          shown: e.getBoundingClientRect().top < bottom,
        })),
        lineHeight: parseFloat(getComputedStyle(box).lineHeight),
        height: box.getBoundingClientRect().height,
      };
    });
    expect(drawn.heading).toBe(0);
    expect(drawn.lines.map((l) => [l.text, l.bullet])).toEqual([
      ["Winter came early.", false],
      ["Snow on the roofs", true],
      ["Lantern shop opens at dusk", true],
      ["Trams run all night", true],
      ["Skating rink", true],
    ]);
    const tops = drawn.lines.map((l) => l.top);
    expect(new Set(tops).size).toBe(tops.length);
    // Three lines show, the rest is cut.
    expect(drawn.lines.map((l) => l.shown)).toEqual([true, true, true, false, false]);
    expect(Math.round(drawn.height)).toBe(Math.round(3 * drawn.lineHeight));
    await screenshot(page, "home", "whats-new-list");
    await page.close();
  });

  it("compact layout: the What’s new card gives way to a running job; the action narrows", async () => {
    const page = await openHome();
    await page.setViewport({ width: 1100, height: 660 });
    // The page learns of the new size from its resize event, after setViewport has returned.
    await page.waitForSelector("main.tv-main.small");
    await page.waitForSelector(".tv-whatsnew");
    await setGame(page, { state: { kind: "working", job: "repair", progress: downloading } });
    await page.waitForSelector(".tv-progress");
    expect(await page.$(".tv-whatsnew")).toBeNull();
    expect(await page.$eval(".tv-action", (e) => e.getBoundingClientRect().width)).toBe(252);
    expect(await page.$eval(".tv-rightcol", (e) => e.getBoundingClientRect().width)).toBe(400);
    await screenshot(page, "home", "compact-working");
    // So does an error's card, which stays below the top bar.
    await setGame(page, { state: { kind: "error", message: refused, code: "io", retryable: true, job: "update" } });
    await page.waitForSelector(".tv-errorcard");
    expect(await page.$(".tv-whatsnew")).toBeNull();
    const [cardTop, heroBottom] = await page.evaluate(() => [
      document.querySelector(".tv-errorcard")!.getBoundingClientRect().top,
      document.querySelector(".tv-home-top")!.getBoundingClientRect().bottom,
    ]);
    expect(cardTop).toBeGreaterThan(heroBottom);
    await screenshot(page, "home", "compact-error");
    await page.close();
  });

  it("the column moves clear of the build tools panel, and the news card hides on narrow windows", async () => {
    const page = await openHome();
    await page.setViewport({ width: 1259, height: 760 });
    await page.evaluate(() => document.documentElement.setAttribute("data-qa-panel", "open"));
    const place = () =>
      page.evaluate(() => ({
        right: innerWidth - document.querySelector(".tv-rightcol")!.getBoundingClientRect().right,
        news: getComputedStyle(document.querySelector(".tv-news")!).display,
      }));
    expect(await place()).toEqual({ right: 428, news: "none" });
    await page.setViewport({ width: 1260, height: 760 });
    expect(await place()).toEqual({ right: 428, news: "block" });
    await page.evaluate(() => document.documentElement.removeAttribute("data-qa-panel"));
    expect(await place()).toEqual({ right: 28, news: "block" });
    await page.close();
  });
});

describe("play outcomes on the fake back-end", () => {
  const outcomes: [string, Record<string, unknown>, string][] = [
    ["dialog-update-required", { kind: "updateRequired", version: "1.5.0", downloadBytes: 700 * MB }, "A new update is required to play"],
    ["dialog-maintenance-countdown", { kind: "maintenance", message: "We’re polishing the harbour.", endsAt: "LATER" }, "We’re doing some maintenance"],
    ["dialog-repair-3", { kind: "repairNeeded", files: 3 }, "We found 3 damaged files"],
    ["dialog-stuck", { kind: "stuck", copies: 2 }, "Copies of the game are stuck"],
  ];

  it("each outcome of Play opens its dialog; the tray's play-outcome takes the same path", async () => {
    const page = await openHome({
      fake: fixtures((f) => {
        f.games[0].links = { status: "https://status.tarvo.example" };
      }),
    });
    for (const [name, outcome, title] of outcomes) {
      const answer = { ...outcome };
      if (answer.endsAt === "LATER") answer.endsAt = new Date(Date.now() + 95 * 60_000).toISOString();
      await page.evaluate((a) => window.__TARVO_FAKE__.replace("play", a), answer);
      await page.click(".tv-action");
      await waitText(page, ".tv-dialog-title", title);
      if (name === "dialog-maintenance-countdown") {
        expect(await raw(page, ".tv-dialog-countdown")).toMatch(/^Back in about1 h 3[45] min$/);
        expect(await texts(page, ".tv-dialog-btns button")).toEqual(["Server status", "Got it"]);
      }
      await screenshot(page, "home", name);
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => !document.querySelector(".tv-dialog"));
    }
    await page.evaluate(() => window.__TARVO_FAKE__.emit("play-outcome", { kind: "busy" }));
    await waitText(page, ".tv-toast-title", "Finishing a download first");
    expect(page.errors).toEqual([]);
    await page.close();
  });
});
