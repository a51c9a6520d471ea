// The settings page and the folder flows it starts, in Debian's Chromium against the fake
// back-end: every control sends exactly one key, with a picture of each tab in
// e2e/artifacts/settings/ and of each flow's dialog in e2e/artifacts/actions/.
import { describe, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { openPage, screenshot } from "./harness/browser";
import { defaultFixtures, type Fixtures } from "./fake";
import { useSite } from "./harness/site";

const site = useSite();

type Call = { cmd: string; args: Record<string, unknown> };

async function openSettings(change: (f: Fixtures) => void = () => {}, prepare?: () => void) {
  const f = defaultFixtures();
  change(f);
  const page = await openPage(site.browser, `${site.server.origin}/index.html`, { fake: f, prepare });
  await page.waitForFunction(() => !!window.__TARVO_FAKE__.shell());
  await page.waitForSelector("[data-page=home]");
  await page.evaluate(() => window.__TARVO_FAKE__.shell().setPage("settings"));
  await page.waitForSelector("[data-page=settings]");
  return page;
}

const byText = (page: Page, selector: string, label: string) =>
  page.waitForSelector(`::-p-xpath(//${selector}[normalize-space(.)="${label}"])`);
const click = async (page: Page, label: string, selector = "button") => (await byText(page, selector, label))!.click();
const tab = (page: Page, label: string) => click(page, label, "*[@role='tab']");
const calls = (page: Page, cmd: string): Promise<Call[]> =>
  page.evaluate((c) => window.__TARVO_FAKE__.calls().filter((x: Call) => x.cmd === c), cmd);

// Runs the action and returns the one patch it sent, after its answer redrew the page.
async function patchOf(page: Page, action: () => Promise<unknown>): Promise<Record<string, unknown>> {
  await page.evaluate(() => window.__TARVO_FAKE__.clearCalls());
  await action();
  await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: Call) => c.cmd === "update_settings"));
  await new Promise((r) => setTimeout(r, 50));
  const sent = await calls(page, "update_settings");
  expect(sent).toHaveLength(1);
  return sent[0].args.patch as Record<string, unknown>;
}

describe("settings controls", () => {
  it("General: each control sends one key; Soon languages send nothing and keep the list open", async () => {
    const page = await openSettings();
    await screenshot(page, "settings", "general");
    expect(await page.$eval("[role=tab][aria-selected=true]", (e) => e.textContent)).toBe("General");
    await click(page, "English");
    await page.waitForSelector("[role=listbox]");
    await screenshot(page, "settings", "general-language-open");
    await page.evaluate(() => window.__TARVO_FAKE__.clearCalls());
    await click(page, "简体中文Soon", "*[@role='option']");
    expect(await page.$("[role=listbox]")).not.toBeNull();
    expect(await calls(page, "update_settings")).toEqual([]);
    expect(await patchOf(page, () => click(page, "English", "*[@role='option']"))).toEqual({ language: "en" });
    expect(await page.$("[role=listbox]")).toBeNull();
    expect(await patchOf(page, () => page.click("[role=switch][aria-label='Start when you log in']"))).toEqual({ startWithWindows: true });
    expect(await page.$eval("[role=switch][aria-label='Start when you log in']", (e) => e.getAttribute("aria-checked"))).toBe("true");
    expect(await patchOf(page, () => click(page, "Close launcher"))).toEqual({ onGameStart: "close" });
    expect(await patchOf(page, () => click(page, "Close launcher"))).toEqual({ onGameStart: "close" });
    expect(await patchOf(page, () => click(page, "Quit"))).toEqual({ closeToTray: false });
    await page.close();
  });

  it("Downloads: limit switch, stepper and connections; a refused value keeps the stored one", async () => {
    const page = await openSettings((f) => {
      f.settings.downloadLimitKbps = 1536;
      f.settings.connections = 16;
    });
    await tab(page, "Downloads");
    expect(await page.$eval(".tv-stepper-value", (e) => e.textContent)).toBe("2 MB/s");
    expect(await patchOf(page, () => page.click("button[aria-label=Lower]"))).toEqual({ downloadLimitKbps: 1024 });
    expect(await patchOf(page, () => page.click("button[aria-label=Raise]"))).toEqual({ downloadLimitKbps: 2048 });
    expect(await patchOf(page, () => page.click("[role=switch][aria-label='Limit download speed']"))).toEqual({ downloadLimitKbps: 0 });
    expect(await patchOf(page, () => page.click("[role=switch][aria-label='Limit download speed']"))).toEqual({ downloadLimitKbps: 10240 });
    await click(page, "Show advanced");
    expect(await page.$eval("button[aria-label=More]", (b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(await patchOf(page, () => page.click("button[aria-label=Fewer]"))).toEqual({ connections: 15 });
    await screenshot(page, "settings", "downloads-advanced");
    await page.evaluate(() => window.__TARVO_FAKE__.reject("update_settings", "connections must be between 1 and 16"));
    await page.click("button[aria-label=More]");
    await page.waitForSelector(".tv-toast");
    expect(await page.$eval(".tv-toast-title", (e) => e.textContent)).toBe("Couldn’t save that setting");
    expect(await page.$eval(".tv-stepper-value:last-of-type", () => document.querySelectorAll(".tv-stepper-value")[1].textContent)).toBe("15");
    await page.close();
  });

  it("Game, installed: Build switches the channel; Copy reports what it did", async () => {
    const page = await openSettings();
    await tab(page, "Game");
    await click(page, "Show advanced");
    await screenshot(page, "settings", "game-installed-advanced");
    await click(page, "QA");
    await page.waitForSelector("::-p-text(Switched to the QA build)");
    expect((await calls(page, "set_channel")).map((c) => c.args)).toEqual([{ gameId: "city", channel: "qa" }]);
    await page.waitForSelector("::-p-text(Test channel: qa)");
    await click(page, "Live");
    await page.waitForSelector("::-p-text(Back on the normal game)");
    expect((await calls(page, "set_channel")).map((c) => c.args.channel)).toEqual(["qa", null]);
    await page.click("button[aria-label='Copy version and build']");
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".tv-toast-title")].some((e) => e.textContent === "Copied to clipboard" || e.textContent === "Couldn’t copy"),
    );
    const copyToast = await page.$$eval(".tv-toast", (t) => t.map((x) => x.textContent ?? ""));
    expect(copyToast.some((t) => t === "Copied to clipboard" || t.includes("Tarvo City 1.4.2 (build b-0412, live)"))).toBe(true);
    await page.close();
  });

  it("Game, not installed: Change… opens the folder step; Verify, Copy and Uninstall are off", async () => {
    const page = await openSettings((f) => {
      f.games[0].installed = null;
      f.games[0].state = { kind: "notInstalled", latestVersion: "1.4.2", installBytes: 4831838208, downloadBytes: 4831838208 };
    });
    await tab(page, "Game");
    const off = await page.$$eval(".tv-settings-body button:disabled", (b) => b.map((x) => x.textContent));
    expect(off).toEqual(["Verify", "Copy", "Uninstall…"]);
    await screenshot(page, "settings", "game-not-installed");
    await click(page, "Change…");
    await page.waitForSelector("[data-page=setup][data-mode=folderOnly]");
    await page.close();
  });

  it.each([
    ["about-available", { version: "0.2.0", notes: "" }, "Version 0.2.0 is ready. Restart to finish.", "Restart to update"],
    ["about-error", "offline", "Couldn’t check for updates. Try again in a moment.", "Check for updates"],
  ])("%s", async (name, answer, line, buttonLabel) => {
    const page = await openSettings();
    await page.evaluate(
      (a) => (a === "offline" ? window.__TARVO_FAKE__.reject("launcher_check_update", a) : window.__TARVO_FAKE__.replace("launcher_check_update", a)),
      answer,
    );
    await tab(page, "About");
    await click(page, "Check for updates");
    await page.waitForSelector(`::-p-text(${line})`);
    await byText(page, "button", buttonLabel);
    expect(!!(await page.$(".tv-tab-dot"))).toBe(name === "about-available");
    for (const close of await page.$$(".tv-toast-close")) await close.evaluate((b) => (b as HTMLButtonElement).click());
    await page.waitForFunction(() => !document.querySelector(".tv-toast"));
    await screenshot(page, "settings", name);
    if (name === "about-available") {
      // The shell covers the window with its update splash while the launcher installs.
      // (The update toast may lie over the button; the button is what is pressed.)
      await (await byText(page, "button", "Restart to update"))!.evaluate((b) => (b as HTMLButtonElement).click());
      await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: Call) => c.cmd === "launcher_install_update"));
      await page.evaluate(() => window.__TARVO_FAKE__.emit("launcher-update-progress", { downloaded: 4200, total: 10000 }));
      await page.waitForFunction(() => document.querySelector(".tv-splash-text")?.textContent === "Updating the launcher… 42%");
      await screenshot(page, "settings", "about-installing");
    }
    await page.close();
  });
});

// Runs in the page before its scripts: the 10 s the page waits for a restart after the launcher's
// installation is held until the test lets it pass.
function holdRestartWait() {
  const realSetTimeout = window.setTimeout.bind(window);
  const held: (() => void)[] = [];
  window.setTimeout = ((handler: () => void, ms?: number, ...rest: unknown[]) => {
    if (ms !== 10_000) return realSetTimeout(handler, ms, ...rest);
    held.push(handler);
    return 0;
  }) as typeof window.setTimeout;
  (window as unknown as { passRestartWait: () => number }).passRestartWait = () => {
    const due = held.splice(0);
    due.forEach((handler) => handler());
    return due.length;
  };
}

it("About: an update installed without a restart leaves the line at the ready version, not up to date", async () => {
  const page = await openSettings(() => {}, holdRestartWait);
  await page.evaluate(() => {
    window.__TARVO_FAKE__.replace("launcher_check_update", { version: "0.2.0", notes: "" });
    window.__TARVO_FAKE__.replace("launcher_install_update", null);
  });
  await tab(page, "About");
  await click(page, "Check for updates");
  await (await byText(page, "button", "Restart to update"))!.evaluate((b) => (b as HTMLButtonElement).click());
  await page.waitForFunction(() => document.querySelector(".tv-splash-text")?.textContent === "Restarting…");
  expect(await page.evaluate(() => (window as unknown as { passRestartWait: () => number }).passRestartWait())).toBe(1);
  await page.waitForSelector("[data-page=settings]");
  await page.waitForSelector("::-p-text(Version 0.2.0 is ready. Restart to finish.)");
  await byText(page, "button", "Restart to update");
  expect(await page.$("::-p-text(up to date)")).toBeNull();
  for (const close of await page.$$(".tv-toast-close")) await close.evaluate((b) => (b as HTMLButtonElement).click());
  await page.waitForFunction(() => !document.querySelector(".tv-toast"));
  await screenshot(page, "settings", "about-after-no-restart");
  await page.close();
});

describe("folder flows", () => {
  it("guard: verify, move and uninstall while playing show the running dialog and send nothing", async () => {
    const page = await openSettings((f) => {
      f.games[0].state = { kind: "playing", pid: 4242 };
    });
    await tab(page, "Game");
    for (const label of ["Verify", "Move…", "Uninstall…"]) {
      await click(page, label);
      await page.waitForSelector("::-p-text(The game is running)");
      if (label === "Verify") await screenshot(page, "actions", "guard-playing");
      await click(page, "OK");
    }
    const sent = await page.evaluate(() => window.__TARVO_FAKE__.calls().map((c: Call) => c.cmd));
    expect(sent.filter((c) => ["start_repair", "pick_folder", "uninstall_game"].includes(c))).toEqual([]);
    await page.close();
  });

  it("move: the dialog, the picker, then the move", async () => {
    const page = await openSettings();
    await tab(page, "Game");
    await click(page, "Move…");
    await page.waitForSelector("::-p-text(Move the game)");
    await screenshot(page, "actions", "move");
    await page.evaluate(() => window.__TARVO_FAKE__.replace("pick_folder", "/mnt/games/Tarvo City"));
    await click(page, "Choose folder…");
    await page.waitForSelector("::-p-text(Moving the game)");
    expect((await calls(page, "move_install")).map((c) => c.args)).toEqual([{ gameId: "city", path: "/mnt/games/Tarvo City" }]);
    expect((await calls(page, "pick_folder")).map((c) => c.args)).toEqual([
      { title: "Choose a new folder for the game", start: "/home/player/Games" },
    ]);
    await page.close();
  });

  it("uninstall: the dialog, then uninstall_game and the toast", async () => {
    const page = await openSettings();
    await tab(page, "Game");
    await click(page, "Uninstall…");
    await page.waitForSelector("::-p-text(Uninstall Tarvo City?)");
    await screenshot(page, "actions", "uninstall");
    await click(page, "Uninstall");
    await page.waitForSelector("::-p-text(Tarvo City was removed from this PC.)");
    expect(await calls(page, "uninstall_game")).toHaveLength(1);
    await page.close();
  });

  it("uninstall: the toast names what of the player's stayed, where and its size", async () => {
    const page = await openSettings((f) => {
      f.misc.leftAfterUninstall = { names: ["replays/", "saves/", "user.cfg"], count: 3, bytes: 315_000_000 };
    });
    await tab(page, "Game");
    await click(page, "Uninstall…");
    await click(page, "Uninstall");
    const body = await page.waitForSelector("::-p-xpath(//div[@class='tv-toast-title' and .='Uninstalled']/../div[@class='tv-toast-body'])");
    expect(await body!.evaluate((b) => b.textContent)).toBe(
      "Tarvo City was removed from this PC. Your own files stayed in /home/player/Games/Tarvo City: replays/, saves/ and user.cfg (315 MB).",
    );
    await screenshot(page, "actions", "uninstalled-what-stayed");
    await page.close();
  });

  it("uninstall: one that answers no success is titled by what happened, names what stayed and stays until dismissed", async () => {
    const sentence =
      "The game was uninstalled, but the launcher could not delete the file /home/player/Games/Tarvo City/.tarvo/staging/f in its own folder: your account may not delete it. It deletes what is left of that folder the next time it starts. Your own files stayed in /home/player/Games/Tarvo City: saves/ (4 B).";
    const page = await openSettings();
    await page.evaluate((s) => window.__TARVO_FAKE__.reject("uninstall_game", s), sentence);
    await tab(page, "Game");
    await click(page, "Uninstall…");
    await click(page, "Uninstall");
    const body = await page.waitForSelector(
      "::-p-xpath(//div[@class='tv-toast-title' and .='Uninstalled, but files were left']/../div[@class='tv-toast-body'])",
    );
    expect(await body!.evaluate((b) => b.textContent)).toBe(sentence);
    expect(await page.$$eval(".tv-toast-title", (t) => t.map((e) => e.textContent))).toEqual(["Uninstalled, but files were left"]);
    await screenshot(page, "actions", "uninstall-files-left");
    await (await page.waitForSelector(".tv-toast [aria-label=Dismiss]"))!.click();
    await page.waitForFunction(() => document.querySelectorAll(".tv-toast").length === 0);
    await page.close();
  });

  it("verify: home, then start_repair", async () => {
    const page = await openSettings();
    await tab(page, "Game");
    await click(page, "Verify");
    await page.waitForSelector("[data-page=home]");
    await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: Call) => c.cmd === "start_repair"));
    await page.close();
  });
});
