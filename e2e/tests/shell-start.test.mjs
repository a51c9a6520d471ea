// The launcher as a desktop program: start, window, bridge, close to tray, second start,
// --minimized and closing for good, on a desktop with a tray host and on one without.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { promisify } from "node:util";
import { join } from "node:path";
import {
  attach,
  isIconic,
  mainWindow,
  makeSession,
  requestClose,
  screenSize,
  secondStart,
  setSettings,
  startLauncher,
  startTrayHost,
  waitFor,
  launcherExe,
} from "../lib/launcher.mjs";

const run = promisify(execFile);

const visibility = (page) => page.evaluate(() => document.visibilityState);

// `tray`: a tray host runs on the test's X server while the launcher starts and runs.
async function withLauncher(args, body, prepare, { tray = false } = {}) {
  const session = makeSession();
  if (prepare) await prepare(session);
  const trayHost = tray ? await startTrayHost() : undefined;
  const launcher = await startLauncher(session, args);
  let browser;
  try {
    const attached = await attach(launcher);
    browser = attached.browser;
    await body({ session, launcher, page: attached.page });
  } catch (error) {
    error.message += `\nlauncher output:\n${launcher.output()}`;
    throw error;
  } finally {
    browser?.disconnect();
    await launcher.stop();
    await trayHost?.stop();
    session.cleanup();
  }
}

test("start: the start line, a centred 1280x720 window on a visible page, unknown commands rejected", () =>
  withLauncher([], async ({ session, page }) => {
    const log = await waitFor("the start line", () => {
      const text = readFileSync(join(session.data, "logs/launcher.log"), "utf8");
      return text.includes("[tarvo_launcher][INFO] Tarvo Launcher 0.1.23 (live) started") && text;
    });
    assert.match(log, /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[tarvo_launcher\]\[INFO\] /m);

    const window = await waitFor("the mapped main window", async () => {
      const w = await mainWindow();
      return w?.mapped && w;
    });
    const screen = await screenSize();
    assert.deepEqual(
      { x: window.x, y: window.y, width: window.width, height: window.height },
      { x: (screen.width - 1280) / 2, y: (screen.height - 720) / 2, width: 1280, height: 720 },
    );
    assert.equal(await waitFor("a visible page", async () => (await visibility(page)) === "visible"), true);

    const rejected = await page.evaluate(() =>
      window.__TARVO_IPC__.invoke("nope", {}).then(
        () => "resolved",
        (error) => error,
      ),
    );
    assert.equal(rejected, "command nope not found");
    const listened = await page.evaluate(async () => {
      const stop = await window.__TARVO_IPC__.listen("game-changed", () => {});
      stop();
      return typeof stop;
    });
    assert.equal(listened, "function");

    // The page stays on the launcher's origin.
    await page.evaluate(() => {
      location.href = "http://127.0.0.1:9/elsewhere";
    });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(page.url(), "app://localhost/index.html");
    assert.equal(await page.evaluate(() => typeof window.__TARVO_IPC__.invoke), "function");
  }));

test("close to tray, then a second start brings the window back and exits 0", () =>
  withLauncher([], async ({ session, launcher, page }) => {
    const window = await waitFor("the mapped main window", async () => {
      const w = await mainWindow();
      return w?.mapped && w;
    });
    await requestClose(window.id, async () => !(await mainWindow()).mapped);
    await waitFor("a hidden page", async () => (await visibility(page)) === "hidden");
    assert.equal(launcher.child.exitCode, null, "the launcher keeps running in the tray");

    assert.equal(await secondStart(session, ["--config", session.config]), 0);
    await waitFor("the main window mapped again", async () => (await mainWindow()).mapped);
    await waitFor("a visible page again", async () => (await visibility(page)) === "visible");
    assert.equal(launcher.child.exitCode, null);
  }, undefined, { tray: true }));

test("without a tray a close request minimises the window instead of hiding it", () =>
  withLauncher([], async ({ session, launcher, page }) => {
    const window = await waitFor("the mapped main window", async () => {
      const w = await mainWindow();
      return w?.mapped && w;
    });
    assert.equal(await isIconic(window.id), false);
    await requestClose(window.id, () => isIconic(window.id));
    await waitFor("a hidden page", async () => (await visibility(page)) === "hidden");
    assert.equal((await mainWindow()).mapped, true, "still in the taskbar, not hidden");
    assert.equal(launcher.child.exitCode, null);
    assert.match(
      readFileSync(join(session.data, "logs/launcher.log"), "utf8"),
      /\[tarvo_launcher\]\[INFO\] no tray on this desktop: closing the window minimises it\n/,
    );

    assert.equal(await secondStart(session), 0);
    await waitFor("the window restored", async () => !(await isIconic(window.id)));
    await waitFor("a visible page again", async () => (await visibility(page)) === "visible");
  }));

test("a tray that goes away brings the hidden window back, minimised", () =>
  withLauncher([], async ({ launcher }) => {
    const trayHost = await startTrayHost();
    try {
      const window = await waitFor("the mapped main window", async () => {
        const w = await mainWindow();
        return w?.mapped && w;
      });
      // The launcher asks again for a tray within a second or two.
      await requestClose(window.id, async () => !(await mainWindow()).mapped);
      await trayHost.stop();
      await waitFor("the main window mapped again", async () => (await mainWindow()).mapped);
      assert.equal(await isIconic(window.id), true);
      assert.equal(launcher.child.exitCode, null);
    } finally {
      await trayHost.stop();
    }
  }));

test("--minimized stays in the tray until a second start", () =>
  withLauncher(["--minimized"], async ({ session, page }) => {
    // Give the window every chance to appear wrongly.
    await new Promise((r) => setTimeout(r, 1500));
    const hidden = await mainWindow();
    assert.ok(!hidden?.mapped, "the main window is not mapped");
    assert.equal(await visibility(page), "hidden");

    assert.equal(await secondStart(session), 0);
    await waitFor("the main window mapped", async () => (await mainWindow())?.mapped);
    await waitFor("a visible page", async () => (await visibility(page)) === "visible");
  }, undefined, { tray: true }));

test("--minimized without a tray starts minimised, not hidden", () =>
  withLauncher(["--minimized"], async ({ session, page }) => {
    const window = await waitFor("the mapped main window", async () => {
      const w = await mainWindow();
      return w?.mapped && w;
    });
    assert.equal(await isIconic(window.id), true);
    assert.equal(await visibility(page), "hidden");

    assert.equal(await secondStart(session), 0);
    await waitFor("the window restored", async () => !(await isIconic(window.id)));
    await waitFor("a visible page", async () => (await visibility(page)) === "visible");
  }));

test("with closeToTray off a close request ends the launcher with 0", () =>
  withLauncher(
    [],
    async ({ launcher }) => {
      const window = await waitFor("the mapped main window", async () => {
        const w = await mainWindow();
        return w?.mapped && w;
      });
      await requestClose(window.id, () => launcher.child.exitCode !== null);
      assert.equal(await launcher.exited, 0);
    },
    (session) => setSettings(session, { closeToTray: false }),
  ));

test("a stopped launcher: the second start says so in a message box and on standard error, and exits 1", () =>
  withLauncher([], async ({ session, launcher }) => {
    await waitFor("the mapped main window", async () => (await mainWindow())?.mapped);
    launcher.child.kill("SIGSTOP");
    const env = { ...process.env, ...session.env };
    if (process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
    const second = spawn(launcherExe, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    try {
      let err = "";
      second.stderr.on("data", (d) => (err += d));
      const exited = new Promise((r) => second.on("exit", (code) => r(code)));
      // The box is the second start's only shown window.
      const box = await waitFor("the message box", async () => {
        const { stdout } = await run("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(second.pid), "--name", "Tarvo Launcher"]).catch(() => ({ stdout: "" }));
        return stdout.trim().split("\n").filter(Boolean)[0];
      }, 30000);
      await waitFor("the sentence on standard error", () => err.length > 0);
      assert.equal(err, "Tarvo Launcher is already running but not responding.\n");
      const { stdout: text } = await run("xwininfo", ["-id", box]);
      assert.match(text, /Map State: IsViewable/);
      // OK, as the player presses it.
      await waitFor("the box to close", async () => {
        await run("xdotool", ["windowfocus", "--sync", box]).catch(() => {});
        await run("xdotool", ["key", "Return"]);
        return second.exitCode !== null;
      }, 10000);
      assert.equal(await exited, 1);
    } finally {
      launcher.child.kill("SIGCONT");
      if (second.exitCode === null) second.kill("SIGKILL");
    }
  }));
