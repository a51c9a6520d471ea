// The main window's shell in Debian's Chromium against the fake back-end: the splash through
// its stages, the title bar, the dialog, the toasts and the game's accent, with a picture of
// each in e2e/artifacts/shell/.
import { describe, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { openPage, screenshot, type OpenOptions } from "./harness/browser";
import { defaultFixtures, type Fixtures } from "./fake";
import { useSite } from "./harness/site";

const site = useSite();

function fixtures(change: (f: Fixtures) => void): Fixtures {
  const f = defaultFixtures();
  change(f);
  return f;
}

async function open(options: OpenOptions = {}) {
  return openPage(site.browser, `${site.server.origin}/index.html`, options);
}

const text = (page: Page, selector: string) => page.$eval(selector, (e) => e.textContent ?? "");
const calls = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__TARVO_FAKE__.calls().filter((x: { cmd: string }) => x.cmd === c).length, cmd);
const home = (page: Page) => page.waitForSelector("[data-page=home]");
const shellReady = (page: Page) => page.waitForFunction(() => !!window.__TARVO_FAKE__.shell());

async function openDialogFor(page: Page) {
  await shellReady(page);
  await page.evaluate(() =>
    window.__TARVO_FAKE__.shell().openDialog({
      tone: "sky",
      icon: "info",
      title: "Moved",
      body: "Tarvo City is in its new folder.",
      primary: { label: "OK", tone: "acc" },
    }),
  );
  await page.waitForSelector(".tv-dialog");
}

describe("boot splash", () => {
  it("checking: the indeterminate bar while the start-up record is on its way", async () => {
    const page = await open({ prepare: () => window.__TARVO_FAKE__.replace("bootstrap", () => new Promise(() => {})) });
    await page.waitForSelector(".tv-splash-indet");
    expect(await text(page, ".tv-splash-text")).toBe("Checking for updates…");
    expect(await page.evaluate(() => document.documentElement.dataset.platform)).toBe("linux");
    await screenshot(page, "shell", "splash-checking");
    await page.close();
  });

  it("self-update: the launcher's download in percent, then Restarting…", async () => {
    const page = await open({
      prepare: () => window.__TARVO_FAKE__.replace("launcher_check_update", { version: "0.2.0", notes: "" }),
    });
    await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: { cmd: string }) => c.cmd === "launcher_install_update"));
    await page.evaluate(() => window.__TARVO_FAKE__.emit("launcher-update-progress", { downloaded: 4200, total: 10000 }));
    await page.waitForFunction(() => document.querySelector(".tv-splash-text")?.textContent === "Updating the launcher… 42%");
    expect(await page.$eval(".tv-splash-fill", (e) => (e as HTMLElement).style.width)).toBe("42%");
    await screenshot(page, "shell", "splash-self-update-42");
    // A server that under-reports its size does not push the bar past the end.
    await page.evaluate(() => window.__TARVO_FAKE__.emit("launcher-update-progress", { downloaded: 14000, total: 10000 }));
    await page.waitForFunction(() => document.querySelector(".tv-splash-text")?.textContent === "Updating the launcher… 100%");
    await page.close();

    const restarting = await open({
      prepare: () => {
        window.__TARVO_FAKE__.replace("launcher_check_update", { version: "0.2.0", notes: "" });
        window.__TARVO_FAKE__.replace("launcher_install_update", null);
      },
    });
    await restarting.waitForFunction(() => document.querySelector(".tv-splash-text")?.textContent === "Restarting…");
    await screenshot(restarting, "shell", "splash-restarting");
    await restarting.close();
  });

  it("failed: the card with the back-end's sentence and Retry, which runs the whole start-up again", async () => {
    const page = await open({ prepare: () => window.__TARVO_FAKE__.reject("bootstrap", "The launcher could not start.") });
    await page.waitForSelector(".tv-offline-card");
    expect(await text(page, ".tv-offline-title")).toBe("Can’t reach our servers");
    expect(await text(page, ".tv-offline-body")).toBe("The launcher could not start.");
    expect(await page.$$eval(".tv-offline-card button", (b) => b.map((x) => x.textContent))).toEqual(["Retry"]);
    await screenshot(page, "shell", "splash-failed");
    await page.evaluate(() => window.__TARVO_FAKE__.restore("bootstrap"));
    await page.click(".tv-offline-card button");
    await home(page);
    expect(await calls(page, "launcher_check_update")).toBe(1);
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("no game set up: the sentence on a card of its own, without the network heading and without Retry", async () => {
    const page = await open({ fake: fixtures((f) => (f.games = [])) });
    await page.waitForSelector(".tv-offline-card");
    expect(await text(page, ".tv-offline-card")).toBe("No game is set up in this launcher.");
    expect(await page.$(".tv-offline-title")).toBeNull();
    expect(await page.$$(".tv-offline-card button")).toEqual([]);
    await screenshot(page, "shell", "splash-no-game");
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it.each([
    ["splash-offline-continue", true, true],
    ["splash-offline-no-continue", false, false],
  ])("%s: Continue offline only when set-up is done and a build is installed", async (name, setupDone, offered) => {
    const page = await open({
      fake: fixtures((f) => {
        f.settings.setupDone = setupDone;
        f.games[0].state = { kind: "offline", installedVersion: "1.4.2" };
      }),
    });
    await page.waitForSelector(".tv-offline-card");
    expect(await text(page, ".tv-offline-body")).toBe("Check your internet connection and try again.");
    const labels = await page.$$eval(".tv-offline-card button", (b) => b.map((x) => x.textContent));
    expect(labels).toEqual(offered ? ["Retry", "Continue offline"] : ["Retry"]);
    await screenshot(page, "shell", name);
    if (offered) {
      await page.click(".tv-offline-card button:nth-child(2)");
      await home(page);
    }
    await page.close();
  });
});

describe("title bar", () => {
  it("each press on the bar starts dragging once; the window buttons and other buttons never do", async () => {
    const page = await open();
    await home(page);
    await page.click(".tv-wordmark");
    await page.mouse.click(600, 18);
    expect(await calls(page, "start_dragging")).toBe(2);
    await page.click(".tv-winbtn[aria-label=Minimise]");
    await page.click(".tv-winbtn[aria-label=Close]");
    await page.click(".tv-tbtn");
    await page.mouse.click(600, 18, { button: "right" });
    expect(await calls(page, "start_dragging")).toBe(2);
    expect([await calls(page, "win_minimize"), await calls(page, "win_close")]).toEqual([1, 1]);
    expect(await page.$eval(".tv-winbtn.close", (e) => e.getAttribute("title"))).toBe("Close to tray");
    expect(await page.$eval("[data-page]", (e) => e.getAttribute("data-page"))).toBe("settings");
    const menuShown = await page.evaluate(() => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.querySelector(".tv-main")!.dispatchEvent(e);
      return !e.defaultPrevented;
    });
    expect(menuShown).toBe(false);
    await page.close();
  });

  it("the job pill shows the running job; a click on it shows home", async () => {
    const page = await open({
      fake: fixtures((f) => {
        f.games[0].state = { kind: "working", job: "install", progress: { phase: "downloading", percent: 37.6 } };
      }),
    });
    await page.waitForSelector(".tv-jobpill");
    expect(await text(page, ".tv-jobpill")).toBe("Installing37%");
    expect(await page.$eval(".tv-jobpill", (e) => e.getAttribute("title"))).toBe("Installing · 37%");
    await screenshot(page, "shell", "titlebar-job-pill");
    await page.click(".tv-tbtn");
    await page.waitForSelector("[data-page=settings]");
    await page.click(".tv-jobpill");
    await home(page);
    await page.click(".tv-jobpill .tv-minibar");
    expect(await calls(page, "start_dragging")).toBe(0);
    await page.click(".tv-mark");
    expect(await calls(page, "start_dragging")).toBe(1);
    await page.close();
  });

  it("an available launcher update puts a dot on the gear and raises its toast once", async () => {
    const page = await open({ fake: fixtures((f) => (f.settings.closeToTray = false)) });
    await home(page);
    await shellReady(page);
    expect(await page.$eval(".tv-winbtn.close", (e) => e.getAttribute("title"))).toBe("Quit");
    await page.evaluate(() => {
      window.__TARVO_FAKE__.replace("launcher_check_update", { version: "0.2.0", notes: "Faster downloads" });
      return window.__TARVO_FAKE__.shell().checkLauncher();
    });
    await page.waitForSelector(".tv-tbtn .tv-dot");
    expect(await page.$eval(".tv-tbtn", (e) => e.getAttribute("title"))).toBe("Settings · Launcher update ready");
    expect(await page.$$eval(".tv-toast-title", (t) => t.map((x) => x.textContent))).toEqual(["Launcher update ready"]);
    await screenshot(page, "shell", "titlebar-update-dot");
    await page.evaluate(() => window.__TARVO_FAKE__.shell().checkLauncher());
    expect(await page.$$eval(".tv-toast", (t) => t.length)).toBe(1);
    await page.close();
  });
});

describe("style", () => {
  it("stacks the frame's layers, rings only keyboard focus, and leaves disabled buttons as they are", async () => {
    const page = await open({ reducedMotion: true });
    await home(page);
    await openDialogFor(page);
    await page.evaluate(() => window.__TARVO_FAKE__.shell().showToast("ok", "Saved"));
    const layers = await page.evaluate(() =>
      [".tv-titlebar", ".tv-main", ".tv-dialog-scrim", ".tv-toasts"].map((s) => getComputedStyle(document.querySelector(s)!).zIndex),
    );
    expect(layers).toEqual(["30", "auto", "40", "45"]);
    // The dialog's scrim starts below the title bar.
    expect(await page.$eval(".tv-dialog-scrim", (e) => e.getBoundingClientRect().top)).toBe(36);

    const ring = () => page.evaluate(() => {
      const s = getComputedStyle(document.activeElement!);
      return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor} ${s.outlineOffset}`;
    });
    await page.click(".tv-dialog-btns button:last-child");
    await page.click(".tv-home-top .tv-seg button");
    expect(await ring()).toMatch(/^none /);
    await page.keyboard.press("Tab");
    expect(await ring()).toBe("solid 2px rgba(124, 198, 255, 0.85) 2px");

    await page.evaluate(() => {
      const b = document.createElement("button");
      b.className = "tv-btn";
      b.id = "off";
      b.disabled = true;
      b.textContent = "Disabled";
      document.querySelector(".tv-main")!.append(b);
    });
    const rest = await page.$eval("#off", (e) => getComputedStyle(e).backgroundColor);
    await page.hover("#off");
    expect(await page.$eval("#off", (e) => [getComputedStyle(e).backgroundColor, getComputedStyle(e).opacity, getComputedStyle(e).cursor])).toEqual([
      rest,
      "0.45",
      "not-allowed",
    ]);
    await page.close();
  });
});

describe("dialog and toasts", () => {
  async function openDialog(page: Page) {
    await shellReady(page);
    await page.evaluate(() =>
      window.__TARVO_FAKE__.shell().openDialog({
        tone: "amber",
        icon: "wrench",
        title: "We’re doing some maintenance",
        body: "You can’t join the city right now. Updates and downloads still work.",
        quote: "<b>Snow</b> is falling on the servers. Back soon!",
        countdownTo: Date.now() + 95 * 60_000,
        rows: [
          { k: "Expected back", v: "5:30 PM" },
          { k: "Folder", v: "/home/player/Games/Tarvo City/a/very/long/path/that/does/not/fit/in/the/row" },
        ],
        primary: { label: "Got it", tone: "acc" },
        secondary: { label: "Server status" },
      }),
    );
    await page.waitForSelector(".tv-dialog");
  }

  it("quote, countdown and rows; a press inside released on the scrim keeps it; Escape closes it", async () => {
    const page = await open();
    await home(page);
    await openDialog(page);
    expect(await text(page, ".tv-dialog-quote")).toBe("<b>Snow</b> is falling on the servers. Back soon!");
    expect(await text(page, ".tv-dialog-countdown")).toMatch(/^Back in about1 h 3[45] min$/);
    expect(await page.$$eval(".tv-dialog-btns button", (b) => b.map((x) => x.textContent))).toEqual(["Server status", "Got it"]);
    const row = await page.$eval(".tv-dialog-row:nth-child(2) .tv-dialog-row-v", (e) => ({
      tip: e.getAttribute("title"),
      cut: e.scrollWidth > e.clientWidth,
    }));
    expect(row).toEqual({ tip: "/home/player/Games/Tarvo City/a/very/long/path/that/does/not/fit/in/the/row", cut: true });
    await screenshot(page, "shell", "dialog-quote-countdown-rows");

    const box = (await (await page.$(".tv-dialog"))!.boundingBox())!;
    await page.mouse.move(box.x + 40, box.y + 40);
    await page.mouse.down();
    await page.mouse.move(box.x - 60, box.y + 40);
    await page.mouse.up();
    expect(await page.$(".tv-dialog")).not.toBeNull();
    // The title bar above the scrim stays usable.
    await page.click(".tv-wordmark");
    expect(await calls(page, "start_dragging")).toBe(1);
    await page.keyboard.press("Escape");
    expect(await page.$(".tv-dialog")).toBeNull();

    await openDialog(page);
    await page.mouse.click(box.x - 60, box.y + 40);
    expect(await page.$(".tv-dialog")).toBeNull();
    await page.close();
  });

  it("four toasts show the three newest; Dismiss closes one", async () => {
    const page = await open();
    await home(page);
    await shellReady(page);
    await page.evaluate(() => {
      const s = window.__TARVO_FAKE__.shell();
      s.showToast("ok", "First", "Gone soon");
      s.showToast("info", "Launcher update ready", "Restart to finish updating. Takes a few seconds.", { label: "Restart", run: () => {} });
      s.showToast("err", "Couldn’t save that setting", "The disk is full.");
      s.showToast("ok", "All set!", "Tarvo City is installed and ready to play.", { label: "Play", run: () => {} });
    });
    expect(await page.$$eval(".tv-toast-title", (t) => t.map((x) => x.textContent))).toEqual([
      "Launcher update ready",
      "Couldn’t save that setting",
      "All set!",
    ]);
    expect(await page.$eval(".tv-toasts", (e) => e.getAttribute("aria-live"))).toBe("polite");
    await screenshot(page, "shell", "toasts-three");
    await page.click(".tv-toast:nth-child(2) .tv-toast-close");
    expect(await page.$$eval(".tv-toast", (t) => t.length)).toBe(2);
    await page.close();
  });

  it("the game's accent restyles the accent controls", async () => {
    const page = await open({ fake: fixtures((f) => ((f.games[0].content as { accent: string }).accent = "#3366CC")) });
    await home(page);
    const vars = await page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return [s.getPropertyValue("--tv-accent").trim(), s.getPropertyValue("--tv-on-accent").trim()];
    });
    expect(vars).toEqual(["#3366CC", "#FFFFFF"]);
    await shellReady(page);
    await page.evaluate(() =>
      window.__TARVO_FAKE__.shell().openDialog({
        tone: "acc",
        icon: "download",
        title: "A new update is required to play",
        body: "Version 1.5.0 is out. Update now and you’ll be back in the city in no time.",
        rows: [{ k: "Download", v: "734 MB" }],
        primary: { label: "Update now · 734 MB", tone: "acc" },
        secondary: { label: "Later" },
      }),
    );
    await page.waitForSelector(".tv-dialog");
    expect(await page.$eval(".tv-dialog-btns button:last-child", (e) => getComputedStyle(e).backgroundColor)).toBe("rgb(51, 102, 204)");
    await screenshot(page, "shell", "accent-3366cc");
    await page.close();
  });

  it("with reduced motion the dialog is in place at once", async () => {
    const page = await open();
    await home(page);
    await openDialog(page);
    const look = await page.$eval(".tv-dialog", (e) => {
      const s = getComputedStyle(e);
      return { duration: s.animationDuration, opacity: s.opacity, transform: s.transform };
    });
    expect(look).toEqual({ duration: "1e-06s", opacity: "1", transform: "none" });
    await screenshot(page, "shell", "reduced-motion-dialog");
    await page.close();
  });
});
