// The build tools in Debian's Chromium against the fake back-end: the new-build notice, the
// panel on the test and the live channel, an open build row with its estimate and notes, the
// panel while a download runs, and the home page's right column beside the open panel, with a
// picture of each in e2e/artifacts/qa/.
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

const notes = [
  "## New",
  "- Night trains run every 10 minutes",
  "- **Lantern** shop opens at dusk",
  "### Known issues",
  "Some station signs flicker in the rain.",
].join("\n");

// The test channel: three builds, the middle one pinned and installed, the first one newer.
const qaBuilds = [
  { buildId: "b-0430", version: "1.6.0-qa.2", title: "Night trains", date: "2026-12-12T18:30:00Z", markdown: notes, newest: true },
  { buildId: "b-0425", version: "1.6.0-qa.1", title: "Lantern market with a very long build name that runs out of room", date: "2026-12-08T09:15:00Z", markdown: "", newest: false },
  { buildId: "b-0412", version: "1.5.0", title: "", date: "2026-12-01T10:00:00Z", markdown: "## Fixes\n- Snow melts again", newest: false },
];

const onQa = {
  channel: "qa",
  pinnedBuild: "b-0425",
  qaNewer: { buildId: "b-0430", version: "1.6.0-qa.2", title: "Night trains", releasedAt: "2026-12-12T18:30:00Z" },
  installed: { buildId: "b-0425", version: "1.6.0-qa.1", installedBytes: 4.5 * GB },
  latest: { buildId: "b-0425", version: "1.6.0-qa.1", title: "Lantern market", downloadBytes: 0, installBytes: 4.6 * GB, required: false },
  state: { kind: "ready", installedVersion: "1.6.0-qa.1" },
  links: { discord: "https://discord.example/tarvo", qaBoard: "https://qa.tarvo.example/board" },
};

function fixtures(game: Record<string, unknown> = onQa): Fixtures {
  const f = defaultFixtures();
  Object.assign(f.games[0], game);
  f.misc.qaBuilds = qaBuilds;
  return f;
}

// The home page with the build tools, the panel open or closed as stored before the page loads.
async function openHome(options: { open: boolean; game?: Record<string, unknown> } & OpenOptions) {
  const page = await openPage(site.browser, `${site.server.origin}/index.html`, {
    fake: fixtures(options.game),
    viewport: options.viewport,
    prepare: options.open ? () => localStorage.setItem("tarvo.qaPanelOpen", "1") : () => localStorage.removeItem("tarvo.qaPanelOpen"),
  });
  await page.waitForSelector("[data-page=home] .tv-action");
  await page.waitForSelector(".tv-qa-tab");
  return page;
}

const text = (page: Page, selector: string) => page.$eval(selector, (e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim());
const texts = (page: Page, selector: string) =>
  page.$$eval(selector, (list) => list.map((e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim()));
const calls = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__TARVO_FAKE__.calls().filter((x: { cmd: string }) => x.cmd === c), cmd);
const marker = (page: Page) => page.evaluate(() => document.documentElement.getAttribute("data-qa-panel"));

describe("build tools on the fake back-end", () => {
  it("the new-build notice beside the glowing tab; See notes opens that build's row", async () => {
    const page = await openHome({ open: false });
    await page.waitForSelector(".tv-qa-notice");
    expect(await text(page, ".tv-qa-notice")).toBe(
      "NEW QA BUILD Night trains 1.6.0-qa.2 · Dec 12, 06:30 PM This PC stays on Lantern market until you switch. Only what changed is downloaded. Switch now See notes Later",
    );
    expect(await page.$eval(".tv-qa-notice", (e) => [e.getAttribute("role"), e.getAttribute("aria-live")])).toEqual(["alert", "polite"]);
    expect(await page.$eval(".tv-qa-tab", (e) => [e.className, e.getAttribute("title"), !!e.querySelector(".tv-qa-tab-dot")])).toEqual([
      "tv-qa-tab has-new",
      "New QA build: Night trains",
      true,
    ]);
    expect(await calls(page, "qa_builds")).toEqual([]);
    await screenshot(page, "qa", "notice");

    await page.click(".tv-qa-notice .tv-btn:nth-child(2)");
    await page.waitForSelector(".tv-qa-row.open .tv-qa-size");
    expect(await page.$(".tv-qa-notice")).toBe(null);
    expect(await page.$eval(".tv-qa-row.open", (e) => e.getAttribute("data-build"))).toBe("b-0430");
    expect((await calls(page, "qa_switch_estimate")).map((c: { args: unknown }) => c.args)).toEqual([{ gameId: "city", buildId: "b-0430" }]);
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("the panel on the QA channel: the install, the newer build, the tools and the builds", async () => {
    const page = await openHome({ open: true, viewport: { width: 1280, height: 760 } });
    await page.waitForSelector(".tv-qa-list");
    expect(await marker(page)).toBe("open");
    expect(await page.$eval("#tv-qa-panel", (e) => e.getAttribute("aria-label"))).toBe("QA tools");
    expect(await texts(page, ".tv-qa-panel > section:first-of-type .tv-qa-now, .tv-qa-state, .tv-qa-newer, .tv-qa-tools")).toEqual([
      "QA Lantern market with a very long build name that runs out of room 1.6.0-qa.1",
      "Ready to play",
      "New QA build: Night trains 1.6.0-qa.2 · Dec 12, 06:30 PM Switch",
      "Copy build info QA board Logs",
    ]);
    expect(await texts(page, ".tv-qa-row-head")).toEqual([
      "Night trains 1.6.0-qa.2 · Dec 12, 06:30 PM Newest",
      "Lantern market with a very long build name that runs out of room 1.6.0-qa.1 · Dec 8, 09:15 AM Installed",
      "1.5.0 1.5.0 · Dec 1, 10:00 AM",
    ]);
    // The long name ends in an ellipsis; the tags and the chosen marker stay in view.
    const chosen = await page.$eval(".tv-qa-row.chosen", (row) => {
      const name = row.querySelector(".tv-qa-text b") as HTMLElement;
      const box = row.getBoundingClientRect();
      const inside = (s: string) => {
        const r = row.querySelector(s)!.getBoundingClientRect();
        return r.left >= box.left && r.right <= box.right && r.width > 0;
      };
      return { cut: name.scrollWidth > name.clientWidth, tag: inside(".tv-qa-tags em"), dot: inside(".tv-qa-dot") };
    });
    expect(chosen).toEqual({ cut: true, tag: true, dot: true });
    await screenshot(page, "qa", "panel-qa");

    // Copy build info: seven lines on the clipboard.
    const context = site.browser.defaultBrowserContext();
    await context.overridePermissions(site.server.origin, ["clipboard-read", "clipboard-write", "clipboard-sanitized-write"]);
    await page.click(".tv-qa-tools .tv-btn:first-child");
    await page.waitForFunction(() => document.querySelector(".tv-toast")?.textContent?.includes("Build info copied"));
    const copied = (await page.evaluate(() => navigator.clipboard.readText())).split("\n");
    expect(copied.slice(0, 6)).toEqual([
      "Tarvo build info",
      "Build: Lantern market with a very long build name that runs out of room (1.6.0-qa.1)",
      "Build id: b-0425",
      "Channel: QA (picked build)",
      "System: Linux",
      "Launcher: 0.1.23",
    ]);
    expect(copied[6]).toMatch(/^Time: \d+\/\d+\/2\d{3}, /);

    // Escape closes the panel and takes the marker away.
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.getElementById("tv-qa-panel"));
    expect([await marker(page), await page.evaluate(() => localStorage.getItem("tarvo.qaPanelOpen"))]).toEqual([null, "0"]);
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("an open row: the size of the switch and the build's notes", async () => {
    const page = await openHome({ open: true, viewport: { width: 1280, height: 760 } });
    await page.waitForSelector(".tv-qa-list");
    await page.click(".tv-qa-row:first-child .tv-qa-row-head");
    await page.waitForFunction(() => document.querySelector(".tv-qa-row.open .tv-qa-size")?.textContent?.startsWith("Switching downloads"));
    expect(await text(page, ".tv-qa-row.open .tv-qa-size")).toBe("Switching downloads about 700 MB (4.6 GB on disk).");
    expect(await page.$eval(".tv-qa-row.open .tv-qa-row-head", (e) => e.getAttribute("aria-expanded"))).toBe("true");
    expect(await text(page, ".tv-qa-row.open .tv-qa-actions")).toBe("Switch to this build");
    expect(await page.$eval(".tv-qa-row.open .tv-qa-notes", (e) => getComputedStyle(e).maxHeight)).toBe("240px");
    await screenshot(page, "qa", "panel-row-estimate");

    // The chosen, installed row says so instead of offering a switch.
    await page.click(".tv-qa-row.chosen .tv-qa-row-head");
    await page.waitForSelector(".tv-qa-row.chosen.open .tv-qa-here");
    expect(await page.$eval(".tv-qa-row.chosen .tv-qa-here", (e) => e.textContent)).toBe(" This PC is on it");
    expect(await text(page, ".tv-qa-row.chosen .tv-qa-empty")).toBe("No notes for this build yet.");

    // Switching starts nothing for an installed build that needs nothing: the toast says so.
    await page.evaluate(() => window.__TARVO_FAKE__.replace("set_pinned_build", (a: { buildId: string }) => ({ ...window.__TARVO_FAKE__.state().games[0], pinnedBuild: a.buildId })));
    await page.click(".tv-qa-row:first-child .tv-qa-row-head");
    await page.waitForSelector(".tv-qa-row:first-child.open .tv-qa-actions .tv-btn");
    await page.click(".tv-qa-row:first-child.open .tv-qa-actions .tv-btn");
    await page.waitForFunction(() => document.querySelector(".tv-toast")?.textContent?.includes("Night trains is ready"));
    expect(await calls(page, "start_update")).toEqual([]);
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("the panel on the live channel: no build list and no request for one", async () => {
    const live = { ...onQa, channel: "live", pinnedBuild: null, qaNewer: null, installed: { buildId: "b-0412", version: "1.5.0", installedBytes: 4.5 * GB },
      latest: { buildId: "b-0412", version: "1.5.0", title: "Snow days", downloadBytes: 0, installBytes: 4.5 * GB, required: false },
      state: { kind: "ready", installedVersion: "1.5.0" }, links: {} };
    const page = await openHome({ open: true, game: live, viewport: { width: 1280, height: 760 } });
    await page.waitForSelector("#tv-qa-panel");
    expect(await texts(page, ".tv-qa-card")).toEqual([
      "ON THIS PC LIVE Snow days 1.5.0 Ready to play Copy build info Logs",
      "BUILD Live QA The build players get. Pick QA to test the newest builds.",
    ]);
    expect(await page.$eval(".tv-qa-tab", (e) => [e.className, e.getAttribute("title"), !!e.querySelector(".tv-qa-tab-dot")])).toEqual([
      "tv-qa-tab on",
      "Hide QA tools (Esc)",
      false,
    ]);
    expect(await calls(page, "qa_builds")).toEqual([]);
    await screenshot(page, "qa", "panel-live");

    // To QA: the channel switch, then the list is asked on the new channel.
    await page.click(".tv-qa-card .tv-seg button:nth-child(2)");
    await page.waitForSelector(".tv-qa-list");
    expect((await calls(page, "set_channel")).map((c: { args: unknown }) => c.args)).toEqual([{ gameId: "city", channel: "qa" }]);
    await page.waitForFunction(() => document.querySelector(".tv-toast")?.textContent?.includes("the QA build is ready"));
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("while a download runs every switch is disabled with the reason; the state line rounds", async () => {
    const working = { ...onQa, state: { kind: "working", job: "update",
      progress: { phase: "downloading", percent: 45.5, doneBytes: 320 * MB, totalBytes: 700 * MB, bytesPerSecond: 12 * MiB, etaSeconds: 30 } },
      latest: { ...onQa.latest, buildId: "b-0430", version: "1.6.0-qa.2", title: "Night trains" } };
    const page = await openHome({ open: true, game: working, viewport: { width: 1280, height: 760 } });
    await page.waitForSelector(".tv-qa-list");
    await page.click(".tv-qa-row:first-child .tv-qa-row-head");
    await page.waitForSelector(".tv-qa-row.open .tv-qa-actions");
    expect(await text(page, ".tv-qa-state")).toBe("Switching to 1.6.0-qa.2… 46%");
    expect(await text(page, ".tv-progress-pct")).toBe("45%");
    const disabled = await page.$$eval(".tv-qa-newer .tv-btn, .tv-qa-card .tv-seg button, .tv-qa-actions .tv-btn, .tv-qa-tools .tv-btn", (list) =>
      list.map((b) => (b as HTMLButtonElement).disabled),
    );
    // In the panel's order: the newer build's Switch, the tools, the channels, the row's switch.
    expect(disabled).toEqual([true, false, false, false, true, true, true]);
    expect(await texts(page, ".tv-qa-why")).toEqual([
      "Wait for the current download (or cancel it) first.",
      "Wait for the current download (or cancel it) first.",
    ]);
    await screenshot(page, "qa", "panel-blocked");
    expect(page.errors).toEqual([]);
    await page.close();
  });

  // Check now answers from what the check found: the server out of reach under the red banner,
  // a new live build while the page offers Update, and nothing new.
  it("Check now says Couldn’t check with the server down and names a new live build", async () => {
    const onLive = {
      channel: "live",
      pinnedBuild: null,
      qaNewer: null,
      installed: { buildId: "b-1", version: "1.4.2", installedBytes: 4.5 * GB },
      latest: { buildId: "b-1", version: "1.4.2", title: "Lanterns", downloadBytes: 0, installBytes: 4.6 * GB, required: false },
      state: { kind: "ready", installedVersion: "1.4.2" },
    };
    const page = await openHome({ open: true, game: onLive });
    await page.waitForSelector("#tv-qa-panel");
    const checkNow = async () => {
      await page.evaluate(() => document.querySelectorAll(".tv-toast-close").forEach((b) => (b as HTMLButtonElement).click()));
      await page.waitForFunction(() => !document.querySelector(".tv-toast"));
      await page.click(".tv-qa-check");
      await page.waitForSelector(".tv-toast");
      return text(page, ".tv-toast-text");
    };

    await page.evaluate(() => window.__TARVO_FAKE__.setGame("city", { state: { kind: "offline", installedVersion: "1.4.2" } }));
    await page.waitForSelector(".tv-banner");
    expect(await text(page, ".tv-banner b")).toBe("Can’t reach the download server.");
    expect(await checkNow()).toBe("Couldn’t check Can’t reach the download server. Check your connection, then try again.");
    expect(await page.$(".tv-qa-head .tv-qa-text span")).toBe(null);
    await screenshot(page, "qa", "check-now-offline");

    await page.evaluate(() =>
      window.__TARVO_FAKE__.setGame("city", {
        latest: { buildId: "b-2", version: "1.5.0", title: "Snow", downloadBytes: 300 * 1024 ** 2, installBytes: 4.7 * 1024 ** 3, required: false },
        state: { kind: "updateAvailable", installedVersion: "1.4.2", latestVersion: "1.5.0", downloadBytes: 300 * 1024 ** 2, required: false },
      }),
    );
    await page.waitForFunction(() => !document.querySelector(".tv-banner"));
    expect(await text(page, ".tv-action")).toContain("Update");
    expect(await checkNow()).toBe("New Live build Snow is up. Press Update to get it.");
    await screenshot(page, "qa", "check-now-new-live-build");

    await page.evaluate(() => window.__TARVO_FAKE__.setGame("city", { installed: { buildId: "b-2", version: "1.5.0", installedBytes: 4.7 * 1024 ** 3 }, state: { kind: "ready", installedVersion: "1.5.0" } }));
    expect(await checkNow()).toBe("Checked Nothing new on Live.");
    expect(page.errors).toEqual([]);
    await page.close();
  });

  // The toast that offered the update goes when Update is pressed, so "Update complete" stands alone.
  it("pressing Update takes down the toast that offered it", async () => {
    const waiting = {
      channel: "live",
      pinnedBuild: null,
      qaNewer: null,
      installed: { buildId: "b-1", version: "1.4.2", installedBytes: 4.5 * GB },
      latest: { buildId: "b-2", version: "1.5.0", title: "Snow", downloadBytes: 300 * MB, installBytes: 4.7 * GB, required: false },
      state: { kind: "updateAvailable", installedVersion: "1.4.2", latestVersion: "1.5.0", downloadBytes: 300 * MB, required: false },
    };
    const page = await openHome({ open: true, game: waiting });
    await page.waitForSelector("#tv-qa-panel");
    await page.waitForFunction(() => window.__TARVO_FAKE__.listeners("job-finished") > 0);
    await page.click(".tv-qa-check");
    await page.waitForSelector(".tv-toast");
    expect(await texts(page, ".tv-toast-title")).toEqual(["New Live build"]);
    await page.click(".tv-action");
    await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: { cmd: string }) => c.cmd === "start_update"));
    await page.evaluate(() => window.__TARVO_FAKE__.emit("job-finished", { gameId: "city", kind: "update", report: null }));
    await page.waitForFunction(() => [...document.querySelectorAll(".tv-toast-title")].some((t) => t.textContent === "Update complete"));
    expect(await texts(page, ".tv-toast-title")).toEqual(["Update complete"]);
    await screenshot(page, "qa", "update-pressed-after-offer");
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("the right column moves clear of the panel; under 1260 px the news card goes", async () => {
    const place = (page: Page) =>
      page.evaluate(() => ({
        right: getComputedStyle(document.querySelector(".tv-rightcol")!).right,
        news: getComputedStyle(document.querySelector(".tv-news")!).display !== "none",
      }));
    const wide = await openHome({ open: true, viewport: { width: 1260, height: 760 } });
    await wide.waitForSelector("#tv-qa-panel");
    expect(await place(wide)).toEqual({ right: "428px", news: true });
    await wide.close();

    const page = await openHome({ open: true, viewport: { width: 1259, height: 760 } });
    await page.waitForSelector("#tv-qa-panel");
    expect(await place(page)).toEqual({ right: "428px", news: false });
    await screenshot(page, "qa", "panel-open-1259px");
    await page.click(".tv-qa-head [aria-label='Close QA tools']");
    await page.waitForFunction(() => !document.getElementById("tv-qa-panel"));
    expect(await place(page)).toEqual({ right: "28px", news: true });

    // Leaving the home page takes the tools and the marker with it.
    await page.click(".tv-qa-tab");
    await page.waitForSelector("#tv-qa-panel");
    await page.click(".tv-home-top .tv-seg button:nth-child(2)");
    await page.waitForFunction(() => !document.querySelector(".tv-qa-tab"));
    expect(await marker(page)).toBe(null);
    expect(page.errors).toEqual([]);
    await page.close();
  });
});
