// A move the launcher was stopped in, after its copy was committed and while it was carrying the
// player's files (the settings still name the move), is finished by the next start before any
// page listens: the home page then tells it with the move's own "Moved", naming the folder.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { attach, makeSession, packExe, startLauncher, waitFor } from "../lib/launcher.mjs";

// The X server starts afresh whenever its last client leaves; one client held for the whole file
// keeps the second launcher from meeting that moment.
const keeper = spawn("xprop", ["-root", "-spy"], { stdio: "ignore" });
after(() => keeper.kill());

// "mirandel" b1 published in the session's download folder; its program is never run here.
function publishGame(session) {
  const source = join(session.root, "game-source");
  mkdirSync(join(source, "bin"), { recursive: true });
  writeFileSync(join(source, "bin/mirandel"), "#!/bin/sh\nexit 0\n");
  chmodSync(join(source, "bin/mirandel"), 0o755);
  writeFileSync(join(source, "readme.txt"), "Mirandel\n");
  const platform = `linux-${execFileSync("uname", ["-m"], { encoding: "utf8" }).trim()}`;
  const common = ["--server", join(session.root, "server"), "--game", "mirandel", "--platform", platform];
  execFileSync(packExe, ["build", ...common, "--build-id", "b1", "--version", "1.0.0", "--exe", "bin/mirandel", source], { stdio: "ignore" });
  execFileSync(packExe, ["channel", ...common, "--channel", "live", "--build-id", "b1", "--seq", "1", "--key", join(session.root, "e2e.key")], { stdio: "ignore" });
}

async function withLauncher(session, body) {
  const launcher = await startLauncher(session);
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
const texts = (page, selector) =>
  page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), selector);

test("a move finished by the next start is told once as moved, naming the folder", async () => {
  const session = makeSession();
  const oldFolder = join(session.root, "home", "Games", "Mirandel");
  const newFolder = join(session.root, "other", "Mirandel");
  const settingsFile = join(session.data, "settings.json");
  try {
    publishGame(session);
    mkdirSync(session.data, { recursive: true });
    writeFileSync(settingsFile, JSON.stringify({ setupDone: true, games: { mirandel: { installDir: oldFolder } } }));
    await withLauncher(session, async ({ launcher, page }) => {
      await invoke(page, "start_install", { gameId: "mirandel" });
      await waitFor("the installed game", async () => (await invoke(page, "bootstrap", {})).games[0].state.kind === "ready");
      await invoke(page, "quit_app", {}).catch(() => {});
      assert.equal(await launcher.exited, 0);
    });

    // What the move left when it was stopped in its carry: the build committed in the new folder,
    // the settings naming the move, the player's save still in the old folder.
    cpSync(oldFolder, newFolder, { recursive: true, preserveTimestamps: true });
    mkdirSync(join(oldFolder, "saves"));
    writeFileSync(join(oldFolder, "saves", "slot1.sav"), "slot one");
    const settings = JSON.parse(readFileSync(settingsFile, "utf8"));
    Object.assign(settings.games.mirandel, { installDir: newFolder, movingFrom: oldFolder, movingBuild: "b1" });
    writeFileSync(settingsFile, JSON.stringify(settings));

    await withLauncher(session, async ({ page }) => {
      await waitFor("the move's toast", async () => (await texts(page, ".tv-toast-title")).includes("Moved"));
      const [body, ...more] = await texts(page, ".tv-toast-body");
      assert.deepEqual(more, []);
      assert.ok(body.startsWith("Tarvo: Mirandel "), body);
      assert.ok(body.endsWith(` The move was finished when the launcher started: the game is now in ${newFolder}.`), body);
      const view = (await invoke(page, "bootstrap", {})).games[0];
      assert.equal(view.moveNote, null, "the sentence was left to be told again");
      assert.equal(view.state.kind, "ready");
      assert.deepEqual(await texts(page, ".tv-toast-title"), ["Moved"]);
    });
    assert.equal(readFileSync(join(newFolder, "saves", "slot1.sav"), "utf8"), "slot one");
    assert.equal(existsSync(oldFolder), false, "the old copy stays");
    const after = JSON.parse(readFileSync(settingsFile, "utf8")).games.mirandel;
    assert.equal(after.installDir, newFolder);
    assert.equal(after.movingFrom ?? null, null);
  } finally {
    session.cleanup();
  }
});
