// An update whose commit the player's own file refused stops with the sentence that says what
// to do; the launcher keeps it with the paused download. After a new start the window tells it
// again as it did when the job failed, and Retry resumes the update rather than dismissing the
// sentence into a silent paused download. Started minimised (as at login), it tells the sentence
// once the window is first shown, and keeps it in sight on the home page.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { attach, makeSession, packExe, secondStart, startLauncher, waitFor } from "../lib/launcher.mjs";

// The X server starts afresh whenever its last client leaves; one client held for the whole file
// keeps the second launcher from meeting that moment.
const keeper = spawn("xprop", ["-root", "-spy"], { stdio: "ignore" });
after(() => keeper.kill());

// Build `buildId` of "mirandel" in the session's download folder, with `extra` files beside its
// program, published on live as sequence `seq`.
function publishBuild(session, buildId, seq, extra = {}) {
  const source = join(session.root, `source-${buildId}`);
  mkdirSync(join(source, "bin"), { recursive: true });
  writeFileSync(join(source, "bin/mirandel"), "#!/bin/sh\nexit 0\n");
  chmodSync(join(source, "bin/mirandel"), 0o755);
  for (const [name, text] of Object.entries(extra)) writeFileSync(join(source, name), text);
  const platform = `linux-${execFileSync("uname", ["-m"], { encoding: "utf8" }).trim()}`;
  const common = ["--server", join(session.root, "server"), "--game", "mirandel", "--platform", platform];
  execFileSync(packExe, ["build", ...common, "--build-id", buildId, "--version", `1.${seq - 1}.0`, "--exe", "bin/mirandel", source], { stdio: "ignore" });
  execFileSync(packExe, ["channel", ...common, "--channel", "live", "--build-id", buildId, "--seq", String(seq), "--key", join(session.root, "e2e.key")], { stdio: "ignore" });
}

async function withLauncher(session, body, args = []) {
  const launcher = await startLauncher(session, args);
  let browser;
  try {
    const attached = await attach(launcher);
    browser = attached.browser;
    await body({ launcher, page: attached.page });
  } catch (error) {
    error.message += `\nlauncher output:\n${launcher.output()}`;
    throw error;
  } finally {
    browser?.disconnect();
    await launcher.stop();
  }
}

const invoke = (page, command, args) => page.evaluate((c, a) => window.__TARVO_IPC__.invoke(c, a), command, args);
const gameState = async (page) => (await invoke(page, "bootstrap", {})).games[0].state;
const texts = (page, selector) =>
  page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector);
// The toast that tells `sentence`, as the window shows it.
const toldToast = async (page, sentence) => {
  const titles = await texts(page, ".tv-toast-title");
  const bodies = await texts(page, ".tv-toast-body");
  return titles.some((title, i) => title === "Couldn’t update the game" && bodies[i] === sentence);
};

test("the reason a refused update stopped is told after a new start, and Retry resumes the update", async () => {
  const session = makeSession();
  const folder = join(session.root, "home", "Games", "Mirandel");
  try {
    publishBuild(session, "b1", 1);
    mkdirSync(session.data, { recursive: true });
    writeFileSync(join(session.data, "settings.json"), JSON.stringify({ setupDone: true, games: { mirandel: { installDir: folder } } }));
    let sentence;
    await withLauncher(session, async ({ launcher, page }) => {
      await invoke(page, "start_install", { gameId: "mirandel" });
      await waitFor("the installed game", async () => (await gameState(page)).kind === "ready");
      // b2 brings a notes.txt; the player has one of their own there.
      publishBuild(session, "b2", 2, { "notes.txt": "the build's notes\n" });
      writeFileSync(join(folder, "notes.txt"), "the player's notes\n");
      await invoke(page, "refresh_game", { gameId: "mirandel" });
      await waitFor("the update offered", async () => (await gameState(page)).kind === "updateAvailable");
      await invoke(page, "start_update", { gameId: "mirandel" });
      const failed = await waitFor("the refused update", async () => {
        const state = await gameState(page);
        return state.kind === "error" && state;
      });
      sentence = failed.message;
      assert.equal(
        sentence,
        `The file ${join(folder, "notes.txt")} is not part of the game, and the game needs its place. Move it out of the game's folder (${folder}), then press Retry.`,
      );
      await waitFor("the failure's toast", () => toldToast(page, sentence));
      await invoke(page, "quit_app", {}).catch(() => {});
      assert.equal(await launcher.exited, 0);
    });

    // Started minimised, as at login: the page learns the sentence while no one can see it, and
    // tells it once the window is shown; the card keeps it in sight after the toast has gone.
    await withLauncher(session, async ({ page }) => {
      const card = () => page.$eval(".tv-errorcard-body", (e) => e.textContent.trim()).catch(() => null);
      await waitFor("the kept sentence on the home page", async () => (await card()) === sentence);
      assert.equal(await page.evaluate(() => document.visibilityState), "hidden");
      assert.equal(await toldToast(page, sentence), false, "the sentence was toasted while the window was minimised");
      assert.equal(await secondStart(session), 0);
      await waitFor("the kept sentence, told once the window was shown", () => toldToast(page, sentence));
      assert.equal(await card(), sentence);
      assert.equal(await page.$eval(".tv-action", (e) => e.getAttribute("title")), sentence);
      const action = await page.$eval(".tv-action", (e) => e.textContent.trim());
      assert.match(action, /^Retry\s*Resumes the update$/);
      // The player moves their file away, as the sentence says, and presses Retry.
      rmSync(join(folder, "notes.txt"));
      await page.click(".tv-action");
      const next = await waitFor("Retry's answer", async () => {
        const state = await gameState(page);
        return state.kind !== "error" && state;
      });
      assert.notEqual(next.kind, "paused", "Retry dismissed the sentence and left the update paused");
      await waitFor("the finished update", async () => {
        const state = await gameState(page);
        return state.kind === "ready" && state.installedVersion === "1.1.0";
      });
    }, ["--minimized"]);
  } finally {
    session.cleanup();
  }
});
