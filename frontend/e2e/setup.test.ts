// The setup wizard in Debian's Chromium against the fake back-end: the three modes' final
// commands in order, the folder messages, with a picture of each in e2e/artifacts/wizard/.
import { describe, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { openPage, screenshot } from "./harness/browser";
import { defaultFixtures, type Fixtures } from "./fake";
import { useSite } from "./harness/site";

const site = useSite();

const GB = 1024 ** 3;
const noexec =
  "Games can't run from the drive that holds this folder: it was mounted with the noexec option. Pick a folder on another drive, or mount this drive without noexec.";

// A new player: set-up not done, nothing installed, no folder chosen.
function newPlayer(change: (f: Fixtures) => void = () => {}): Fixtures {
  const f = defaultFixtures();
  f.settings.setupDone = false;
  f.settings.games = {};
  const g = f.games[0];
  g.installDir = null;
  g.installed = null;
  g.state = { kind: "notInstalled", latestVersion: "1.4.2", installBytes: 4831838208, downloadBytes: 4831838208 };
  f.misc.suggestedInstallDir = "/home/player/TarvoGames/Tarvo City";
  change(f);
  return f;
}

const open = (fake: Fixtures) => openPage(site.browser, `${site.server.origin}/index.html`, { fake });
const commands = (page: Page) =>
  page.evaluate(() => window.__TARVO_FAKE__.calls().map((c: { cmd: string; args: Record<string, unknown> }) => c));
const button = (page: Page, label: string) =>
  page.waitForSelector(`::-p-xpath(//button[normalize-space(.)="${label}"])`);
const click = async (page: Page, label: string) => (await button(page, label))!.click();
const ready = (page: Page, label: string) =>
  page.waitForFunction(
    (l) => [...document.querySelectorAll("button")].some((b) => b.textContent?.trim() === l && b.getAttribute("aria-disabled") === "false"),
    {},
    label,
  );
const alertTitle = (page: Page) =>
  page.waitForSelector("[role=alert]").then((e) => e!.evaluate((x) => x.querySelector(".tv-setup-msg-title")!.textContent));

// The choices step's boxes: 0 shortcut, 1 start at login, 2 terms.
async function tick(page: Page, index: number) {
  const boxes = await page.$$("[role=checkbox]");
  await boxes[index].click();
}

async function typeFolder(page: Page, folder: string) {
  const input = (await page.waitForSelector("input[aria-label='Install folder']"))!;
  await input.click({ count: 3 });
  await page.keyboard.press("Backspace");
  await input.type(folder);
}

describe("first run", () => {
  it("welcome, suggested folder, choices; Install sends choose_install_dir, complete_setup, create_desktop_shortcut", async () => {
    const page = await open(newPlayer());
    await page.waitForSelector("[data-page=setup][data-mode=firstRun]");
    await screenshot(page, "wizard", "welcome");
    await click(page, "Next");
    await ready(page, "Next");
    expect(await page.$eval("input[aria-label='Install folder']", (e) => (e as HTMLInputElement).value)).toBe(
      "/home/player/TarvoGames/Tarvo City",
    );
    expect(await page.$$eval(".tv-drive[aria-checked=true] .tv-drive-name", (e) => e.map((x) => x.textContent))).toEqual(["/ Local disk"]);
    await screenshot(page, "wizard", "folder-suggested");
    await click(page, "Next");
    await page.waitForSelector("::-p-text(A few quick choices)");
    await tick(page, 0);
    await screenshot(page, "wizard", "choices-unticked");
    await tick(page, 0);
    await tick(page, 2);
    await page.evaluate(() => window.__TARVO_FAKE__.clearCalls());
    await click(page, "Install Tarvo City");
    await page.waitForSelector("[data-page=home]");
    const sent = (await commands(page)).map((c) => c.cmd).filter((c) => c !== "refresh_game" && !c.startsWith("get_"));
    expect(sent.slice(0, 3)).toEqual(["choose_install_dir", "complete_setup", "create_desktop_shortcut"]);
    const calls = await commands(page);
    expect(calls[0].args).toEqual({ gameId: "city", path: "/home/player/TarvoGames/Tarvo City", start: true });
    expect(calls[1].args).toEqual({ startWithWindows: false });
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it.each([
    ["folder-system", "/usr/games", { systemFolder: true, writable: false, problem: "The system protects this folder." }, "That’s a system folder"],
    ["folder-not-enough-space", "/mnt/games/Tarvo", { enoughSpace: false, freeBytes: 2 * GB }, "Not enough space on /mnt/games"],
    // On a disk the drive list leaves out, which only "/" of the listed drives would hold.
    ["folder-on-a-small-disk", "/tmp/small/Tarvo", { enoughSpace: false, freeBytes: 16 * 1024 ** 2, requiredBytes: 8 * 1024 ** 2, neededBytes: 264 * 1024 ** 2, roomBytes: 264 * 1024 ** 2, volume: "/tmp/small" }, "Not enough space on /tmp/small"],
    // A small drive nothing may run from: the mount is what the check refused for; the room it
    // names after it is the one the space rule asks for, not the game's size that seems to fit.
    ["folder-on-a-drive-nothing-runs-from", "/tmp/small/Tarvo", { enoughSpace: false, freeBytes: 65 * 1000 ** 2, requiredBytes: 8 * 1000 ** 2, roomBytes: 8 * 1000 ** 2 + 256 * 1024 ** 2, problem: noexec }, "Pick another folder"],
    // The check's own sentence, not a guess at why the folder was refused.
    ["folder-home-itself", "/home/player", { writable: false, enoughSpace: false, problem: "Choose a folder inside your home folder, not the home folder itself." }, "Pick another folder"],
    ["folder-fits-just", "/home/player/Small", { freeBytes: 5 * GB }, "It fits, but only just"],
    ["folder-existing-install", "/home/player/Old Tarvo", { existingInstall: true, notEmpty: true }, "Found Tarvo City here"],
  ])("%s", async (name, folder, change, title) => {
    const page = await open(newPlayer());
    await click(page, "Next");
    await ready(page, "Next");
    await page.evaluate(
      (c) =>
        window.__TARVO_FAKE__.replace("check_install_dir", (a: { path: string }) => ({
          path: a.path, freeBytes: 800 * 1024 ** 3, requiredBytes: 4831838208, enoughSpace: true, writable: true,
          systemFolder: false, existingInstall: false, notEmpty: false, spaceInPath: false, problem: null, ...c,
        })),
      change,
    );
    await typeFolder(page, folder);
    expect(await alertTitle(page)).toBe(title);
    if (name === "folder-home-itself") {
      expect(await page.$eval("[role=alert]", (e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim())).toBe(
        "Pick another folder Choose a folder inside your home folder, not the home folder itself.",
      );
    }
    if (name === "folder-on-a-drive-nothing-runs-from") {
      expect(await page.$eval("[role=alert]", (e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim())).toBe(
        `Pick another folder ${noexec} The drive is also short of space: it needs about 277 MB, only 65 MB free.`,
      );
    }
    if (name === "folder-on-a-small-disk") {
      // The room needed rounds up, the 16 MiB free down: the disk never seems to hold more.
      expect(await page.$eval("[role=alert]", (e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim())).toBe(
        "Not enough space on /tmp/small Needs about 277 MB, only 16 MB free. Pick another drive.",
      );
      // The line above the field names the room the check refuses, not the game's size alone.
      expect(await page.$eval(".tv-setup-lead", (e) => e.textContent)).toBe("Needs about 277 MB: the game and room for its updates.");
      expect(await page.$$eval(".tv-drive[role=radio]", (list) => list.map((e) => e.getAttribute("aria-checked")))).toEqual(["false", "false"]);
    }
    const blocked = await page.$eval("::-p-xpath(//button[normalize-space(.)='Next'])", (b) => b.getAttribute("aria-disabled"));
    expect(blocked).toBe(title.startsWith("That") || title.startsWith("Not") || title.startsWith("Pick") ? "true" : "false");
    await screenshot(page, "wizard", name);
    await page.close();
  });

  // With a few drives listed, a drive's refusal shows where the player looks, not below the list
  // out of view; with many, the list is scrolled to the drive clicked and the refusal is brought
  // back into sight.
  it.each([6, 10])("a drive's refusal is in sight with %i drives listed", async (count) => {
    const drive = (root: string, label: string, freeGb: number) => ({ root, label, freeBytes: freeGb * GB, totalBytes: 1000 * GB });
    const others = ["Games", "USB", "Backup", "Photos", "Music", "Films", "Spare", "Work"].slice(0, count - 2);
    const page = await open(newPlayer((f) => {
      f.misc.drives = [drive("/", "", 112), ...others.map((name, i) => drive(`/media/player/${name}`, name, 60 + 40 * i)),
        drive("/media/player/Old", "Old disk", 2)];
    }));
    await click(page, "Next");
    await ready(page, "Next");
    await page.evaluate(() =>
      window.__TARVO_FAKE__.replace("check_install_dir", (a: { path: string }) => {
        const old = a.path.startsWith("/media/player/Old");
        return { path: a.path, freeBytes: (old ? 2 : 112) * 1024 ** 3, requiredBytes: 4831838208, roomBytes: 5100273664, neededBytes: 5100273664,
          enoughSpace: !old, writable: true, systemFolder: false, existingInstall: false, notEmpty: false, spaceInPath: false, problem: null,
          volume: old ? "/media/player/Old" : "/" };
      }),
    );
    await page.click(".tv-drive:last-child");
    expect(await alertTitle(page)).toBe("Not enough space on /media/player/Old");
    // Brought into sight by a smooth scroll, or at once: the whole box within the scrolled area.
    const inSight = await page
      .waitForFunction(
        () => {
          const alert = document.querySelector("[role=alert]");
          const area = alert?.closest(".tv-setup-scroll")?.getBoundingClientRect();
          const box = alert?.getBoundingClientRect();
          return !!area && !!box && box.top >= area.top && box.bottom <= Math.min(area.bottom, window.innerHeight);
        },
        { timeout: 5_000 },
      )
      .then(() => true, () => false);
    await screenshot(page, "wizard", `folder-refused-with-${count}-drives`);
    expect(inSight).toBe(true);
    await page.close();
  });

  it("a refused install shows the sentence under the choices and lets the player try again", async () => {
    const page = await open(newPlayer());
    await click(page, "Next");
    await ready(page, "Next");
    await click(page, "Next");
    await tick(page, 2);
    await page.evaluate(() => window.__TARVO_FAKE__.reject("choose_install_dir", "This folder is not writable."));
    await click(page, "Install Tarvo City");
    await page.waitForSelector("::-p-text(This folder is not writable.)");
    await ready(page, "Install Tarvo City");
    await screenshot(page, "wizard", "error-line");
    expect(await page.$("[data-page=setup]")).not.toBeNull();

    // The install starts before set-up is saved; a failed save keeps the wizard with its sentence.
    await page.evaluate(() => {
      window.__TARVO_FAKE__.restore("choose_install_dir");
      window.__TARVO_FAKE__.reject("complete_setup", "Could not save settings.json: disk full");
      window.__TARVO_FAKE__.clearCalls();
    });
    await click(page, "Install Tarvo City");
    await page.waitForSelector("::-p-text(Could not save settings.json: disk full)");
    const sent = (await commands(page)).map((c) => c.cmd).filter((c) => ["choose_install_dir", "complete_setup", "create_desktop_shortcut"].includes(c));
    expect(sent).toEqual(["choose_install_dir", "complete_setup"]);
    expect(await page.$("[data-page=setup][data-mode=firstRun]")).not.toBeNull();
    await page.close();
  });
});

describe("again and folder only", () => {
  const later = () =>
    newPlayer((f) => {
      f.settings.setupDone = true;
    });

  it("again: starts at the folder, patches only a changed start-at-login flag", async () => {
    for (const flip of [false, true]) {
      const page = await open(later());
      await page.waitForFunction(() => !!window.__TARVO_FAKE__.shell());
      await page.evaluate(() => window.__TARVO_FAKE__.shell().setWizardAgain(true));
      await page.waitForSelector("[data-page=setup][data-mode=again]");
      await ready(page, "Next");
      expect(await page.$eval(".tv-setup-head", (e) => e.textContent)).toBe("Step 2 of 3");
      if (!flip) await screenshot(page, "wizard", "again-folder");
      await click(page, "Next");
      const boxes = await page.$$eval("[role=checkbox]", (b) => b.map((x) => x.getAttribute("aria-checked")));
      expect(boxes).toEqual(["false", "false", "false"]);
      if (flip) await tick(page, 1);
      await tick(page, 2);
      await page.evaluate(() => window.__TARVO_FAKE__.clearCalls());
      await click(page, "Install Tarvo City");
      await page.waitForSelector("[data-page=home]");
      const sent = (await commands(page)).filter((c) => ["choose_install_dir", "update_settings", "complete_setup", "create_desktop_shortcut"].includes(c.cmd));
      expect(sent.map((c) => [c.cmd, c.args])).toEqual([
        ["choose_install_dir", { gameId: "city", path: "/home/player/TarvoGames/Tarvo City", start: true }],
        ...(flip ? [["update_settings", { patch: { startWithWindows: true } }]] : []),
      ]);
      await page.close();
    }
  });

  it("folder only: Use this folder saves without starting and says where", async () => {
    const page = await open(later());
    await page.waitForFunction(() => !!window.__TARVO_FAKE__.shell());
    await page.evaluate(() => window.__TARVO_FAKE__.shell().chooseFolder());
    await page.waitForSelector("[data-page=setup][data-mode=folderOnly]");
    await ready(page, "Use this folder");
    await typeFolder(page, "/mnt/games/Tarvo");
    await ready(page, "Use this folder");
    expect(await page.$$eval(".tv-drive[aria-checked=true] .tv-drive-name", (e) => e.map((x) => x.textContent))).toEqual(["/mnt/games Games"]);
    await screenshot(page, "wizard", "folder-only");
    await click(page, "Use this folder");
    await page.waitForSelector(".tv-toast");
    expect(await page.$eval(".tv-toast-title", (e) => e.textContent)).toBe("Install folder set");
    expect(await page.$eval(".tv-toast-body", (e) => e.textContent)).toBe("Tarvo City will be installed in /mnt/games/Tarvo.");
    const chosen = (await commands(page)).filter((c) => c.cmd === "choose_install_dir");
    expect(chosen.map((c) => c.args)).toEqual([{ gameId: "city", path: "/mnt/games/Tarvo", start: false }]);
    await page.close();
  });
});
