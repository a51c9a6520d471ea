// The setup wizard's folder step in the real launcher (Qt WebEngine under Xvfb): a folder the
// launcher's check refuses shows the check's own sentence, whatever the reason (the home folder
// itself, a path that is not a full path, the whole drive), not a guess that the folder cannot be
// written. Skipped while the launcher does not serve this build's pages.
import { afterAll, beforeAll, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { screenshot } from "./harness/browser";
import { launcherAvailable, startLauncher, waitFor, type RunningLauncher } from "./harness/launcher";

let launcher: RunningLauncher;

beforeAll(async () => {
  if (!launcherAvailable) return;
  launcher = await startLauncher({ demo: true });
}, 300_000);

afterAll(async () => {
  await launcher?.stop();
});

const folderInput = "input[aria-label='Install folder']";

// Types `folder` as the player does and answers the message the check's answer brings.
async function messageFor(page: Page, folder: string): Promise<{ title: string; text: string }> {
  const input = (await page.$(folderInput))!;
  await input.click({ count: 3 });
  await page.keyboard.press("Backspace");
  await input.type(folder);
  return waitFor(`the message for ${folder}`, () =>
    page.evaluate((typed) => {
      const field = document.querySelector("input[aria-label='Install folder']") as HTMLInputElement | null;
      const alert = document.querySelector("[role=alert]") as HTMLElement | null;
      if (!field || field.value !== typed || !alert) return false;
      const title = alert.querySelector(".tv-setup-msg-title")?.textContent ?? "";
      return { title, text: alert.innerText.replace(/\s+/g, " ").trim() };
    }, folder),
  );
}

it.skipIf(!launcherAvailable)("the folder step shows why the check refused a folder, in the check's words", async () => {
  const page = await launcher.page("app://localhost/index.html");
  await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
  await waitFor("the wizard", () => page.$("[data-page=setup][data-mode=firstRun]").then((e) => !!e), 60_000);
  await page.evaluate(() => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Next")!.click());
  const suggested = await waitFor("the suggested folder", () =>
    page.$eval(folderInput, (e) => (e as HTMLInputElement).value).then((v) => v || false),
  );
  const home = suggested.replace(/\/TarvoGames\/.*$/, "");
  expect(home).not.toBe(suggested);

  const cases: [string, string, RegExp][] = [
    ["home", home, /^Choose a folder inside your home folder, not the home folder itself\.$/],
    ["relative", "Games/Mirandel", /^Choose a full folder path, like .+\/TarvoGames\/Mirandel\.$/],
    ["drive", "/", /^Choose a folder inside the drive, not the whole drive\.$/],
  ];
  for (const [name, folder, sentence] of cases) {
    const { title, text } = await messageFor(page, folder);
    expect([name, title]).toEqual([name, "Pick another folder"]);
    expect([name, text.slice(title.length).trim()]).toEqual([name, expect.stringMatching(sentence)]);
    await screenshot(page, "wizard", `launcher-folder-${name}`);
  }
}, 240_000);
