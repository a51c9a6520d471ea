// The system asks the launcher to quit: SIGTERM (a logout, a service manager, make run's own
// "ask it to quit") and SIGINT (Ctrl+C in a terminal) end it as the tray's Quit does. A running
// install stops where Quit stops it, and the next start offers it paused; the windows close and
// the process ends with 0.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join, resolve } from "node:path";
import { attach, buildDir, holdThread, mainWindow, makeSession, packExe, startLauncher, waitFor } from "../lib/launcher.mjs";
import { saveScreen } from "../lib/screen.mjs";

const repo = resolve(import.meta.dirname, "../..");
const fakegameExe = join(buildDir, "tools/tarvo-fakegame/tarvo-fakegame");

// "mirandel" published in the session's download folder: 4 MiB of data that do not compress,
// so its install, served at 128 KiB/s, runs for half a minute.
function publishGame(session) {
  const source = join(session.root, "game-source");
  mkdirSync(join(source, "bin"), { recursive: true });
  copyFileSync(fakegameExe, join(source, "bin/mirandel"));
  chmodSync(join(source, "bin/mirandel"), 0o755);
  writeFileSync(join(source, "world.pak"), randomBytes(4 * 1024 * 1024));
  const platform = `linux-${execFileSync("uname", ["-m"], { encoding: "utf8" }).trim()}`;
  const common = ["--server", join(session.root, "server"), "--game", "mirandel", "--platform", platform];
  execFileSync(packExe, ["build", ...common, "--build-id", "b1", "--version", "1.0.0", "--exe", "bin/mirandel", source], { stdio: "ignore" });
  execFileSync(packExe, ["channel", ...common, "--channel", "live", "--build-id", "b1", "--seq", "1", "--key", join(session.root, "e2e.key")], { stdio: "ignore" });
}

// The download folder served over HTTP on 127.0.0.1 at `rate` KiB/s (the demo's server), and the
// launcher's configuration pointed at it.
async function serveSlowly(session, rate) {
  const child = spawn("python3", [join(repo, "scripts/demo-server.py"), join(session.root, "server"), "--rate-kibps", String(rate)], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let url = "";
  child.stdout.on("data", (d) => (url += d));
  await waitFor("the download server", () => {
    if (child.exitCode !== null) throw new Error(`demo-server.py ended with ${child.exitCode}`);
    return url.includes("\n") && url.trim();
  });
  const config = JSON.parse(readFileSync(session.config, "utf8"));
  writeFileSync(session.config, JSON.stringify({ ...config, cdn: [url.trim()] }));
  return { stop: () => child.kill("SIGTERM") };
}

const gameView = (page) => page.evaluate(() => window.__TARVO_IPC__.invoke("bootstrap", {}).then((boot) => boot.games[0]));

test("SIGTERM and SIGINT quit as the tray's Quit: a running install is left paused, the windows close, the status is 0", async () => {
  for (const signal of ["SIGTERM", "SIGINT"]) {
    const session = makeSession();
    publishGame(session);
    const installDir = join(session.root, "Games", "Mirandel");
    mkdirSync(session.data, { recursive: true });
    writeFileSync(join(session.data, "settings.json"), JSON.stringify({ setupDone: true, games: { mirandel: { installDir } } }));
    const server = await serveSlowly(session, 128);
    let launcher;
    let browser;
    try {
      launcher = await startLauncher(session);
      let attached = await attach(launcher);
      browser = attached.browser;
      await waitFor("the mapped main window", async () => (await mainWindow())?.mapped);
      await waitFor("the game offered for install", async () => (await gameView(attached.page)).state.kind === "notInstalled");
      await attached.page.evaluate(() => window.__TARVO_IPC__.invoke("start_install", { gameId: "mirandel" }));
      const running = await waitFor("the install under way", async () => {
        const { state } = await gameView(attached.page);
        return state.kind === "working" && state.progress?.downloadDone > 0 && state;
      });
      assert.ok(running.progress.downloadDone < running.progress.downloadTotal, "still downloading");
      await saveScreen(`quit-${signal.toLowerCase()}-installing`);
      browser.disconnect();
      browser = undefined;

      launcher.child.kill(signal);
      assert.equal(await launcher.exited, 0, `${signal}: the launcher's status`);
      assert.equal(await mainWindow(), undefined, `${signal}: the main window is gone`);
      const log = readFileSync(join(session.data, "logs/launcher.log"), "utf8");
      assert.match(log, new RegExp(`\\[INFO\\] ${signal}: quitting as asked\\n`));
      assert.doesNotMatch(log, /\]\[(ERROR|WARN)\] /, `${signal}: nothing went wrong on the way out`);

      // The next start finds the install where Quit leaves one: paused, resumable.
      launcher = await startLauncher(session);
      attached = await attach(launcher);
      browser = attached.browser;
      const paused = await waitFor("the paused install", async () => {
        const { state } = await gameView(attached.page);
        return state.kind === "paused" && state;
      });
      assert.equal(paused.job, "install", signal);
      await saveScreen(`quit-${signal.toLowerCase()}-next-start`);
    } catch (error) {
      error.message += `\nlauncher output:\n${launcher?.output()}`;
      throw error;
    } finally {
      browser?.disconnect();
      await launcher?.stop();
      server.stop();
      session.cleanup();
    }
  }
});

// Whether `signal` waits, sent to the process and not yet taken by any of its threads.
function signalWaiting(pid, signal) {
  const number = { SIGINT: 2, SIGTERM: 15 }[signal];
  const line = readFileSync(`/proc/${pid}/status`, "utf8").match(/^ShdPnd:\s+([0-9a-f]+)$/m);
  return line !== null && (BigInt(`0x${line[1]}`) & (1n << BigInt(number - 1))) !== 0n;
}

// A launcher whose UI thread is stuck cannot answer the first request; the second ends it as
// that signal does by default, so a Ctrl+C or kill repeated always ends it.
test("a second SIGTERM or SIGINT ends a launcher whose UI thread is stuck", async () => {
  for (const [signal, status] of [["SIGTERM", 128 + 15], ["SIGINT", 128 + 2]]) {
    const session = makeSession();
    let launcher;
    let ui;
    try {
      launcher = await startLauncher(session);
      await waitFor("the mapped main window", async () => (await mainWindow())?.mapped);
      ui = await holdThread(launcher.child.pid, 60000);
      // Each taken by a thread of the launcher (the held one takes none) before the next goes.
      for (const which of ["first", "second"]) {
        launcher.child.kill(signal);
        await waitFor(`the ${which} ${signal} taken`, () => !signalWaiting(launcher.child.pid, signal));
      }
      // The process has ended by then, but its end is told once the held thread is let go; a
      // second signal taken as a request would let the launcher quit as asked, with 0.
      await ui.release().catch(() => {});
      assert.equal(await launcher.exited, status, `${signal}: the second signal ends the launcher as that signal does`);
    } catch (error) {
      error.message += `\nlauncher output:\n${launcher?.output()}`;
      throw error;
    } finally {
      // The hold ends with the process it held; a launcher that outlived the second signal is
      // let go before it is stopped.
      await ui?.release().catch(() => {});
      await launcher?.stop();
      session.cleanup();
    }
  }
});
