// The launcher on a plain desktop, as a player meets it: Qt's own folder dialog (no platform
// theme) answers what was typed or clicked, the game's start puts the launcher away where the
// player can find it again when there is no tray, and nothing of the launcher lands in the home
// folder when its data folder is elsewhere.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import {
  attach,
  buildDir,
  holdThread,
  isIconic,
  mainWindow,
  makeSession,
  packExe,
  setSettings,
  startLauncher,
  startWindowManager,
  waitFor,
  wmState,
} from "../lib/launcher.mjs";
import { saveScreen } from "../lib/screen.mjs";

const run = promisify(execFile);

// The X server starts afresh whenever its last client leaves, and refuses connections while it
// does; one client held for the whole file keeps a launcher started right after another from
// meeting that moment.
const keeper = spawn("xprop", ["-root", "-spy"], { stdio: "ignore" });
after(() => keeper.kill());
const fakegameExe = join(buildDir, "tools/tarvo-fakegame/tarvo-fakegame");

// Every file and folder under `dir`, relative to it.
function listTree(dir, prefix = "") {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = prefix + entry.name;
    found.push(path);
    if (entry.isDirectory()) found.push(...listTree(join(dir, entry.name), `${path}/`));
  }
  return found;
}

// The game "mirandel" published in the session's download folder: tarvo-fakegame as its launch
// executable, doing what TARVO_FAKEGAME asks.
function publishGame(session) {
  const source = join(session.root, "game-source");
  mkdirSync(join(source, "bin"), { recursive: true });
  copyFileSync(fakegameExe, join(source, "bin/mirandel"));
  chmodSync(join(source, "bin/mirandel"), 0o755);
  writeFileSync(join(source, "readme.txt"), "Mirandel\n");
  const platform = `linux-${execFileSync("uname", ["-m"], { encoding: "utf8" }).trim()}`;
  const common = ["--server", join(session.root, "server"), "--game", "mirandel", "--platform", platform];
  execFileSync(packExe, ["build", ...common, "--build-id", "b1", "--version", "1.0.0", "--exe", "bin/mirandel", source], { stdio: "ignore" });
  execFileSync(packExe, ["channel", ...common, "--channel", "live", "--build-id", "b1", "--seq", "1", "--key", join(session.root, "e2e.key")], { stdio: "ignore" });
}

// The session's variables for a plain desktop: no Qt platform theme (Qt shows its own dialogs),
// no XDG folders of the player's own, so everything per-user would go under HOME (a variable
// set to undefined is left out of the launcher's environment).
function plainDesktop(session, extra = {}) {
  const env = { ...session.env, QT_QPA_PLATFORMTHEME: "", ...extra };
  for (const name of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"]) env[name] = undefined;
  return env;
}

// "mirandel" published, its setup done with an install folder in the session's home, and
// tarvo-fakegame doing what `fakegame` asks when it plays: the launcher's environment for a plain
// desktop.
function setUpGame(session, fakegame) {
  publishGame(session);
  mkdirSync(session.data, { recursive: true });
  writeFileSync(
    join(session.data, "settings.json"),
    JSON.stringify({ setupDone: true, games: { mirandel: { installDir: join(session.root, "home", "Games", "Mirandel") } } }),
  );
  const game = join(session.root, "fakegame.json");
  writeFileSync(game, JSON.stringify(fakegame));
  return plainDesktop(session, { TARVO_FAKEGAME: game });
}

async function withLauncher(session, options, body) {
  const launcher = await startLauncher(session, [], options);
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

// Quits the launcher as the player does, and waits for its end.
async function quit(launcher, page) {
  await page.evaluate(() => window.__TARVO_IPC__.invoke("quit_app", {})).catch(() => {});
  assert.equal(await launcher.exited, 0);
}

// Asks the page for a folder; the answer lands in window.__picked (undefined until it comes).
function pickFolder(page, title) {
  return page.evaluate((t) => {
    window.__picked = undefined;
    window.__TARVO_IPC__.invoke("pick_folder", { title: t }).then(
      (answer) => (window.__picked = { answer }),
      (error) => (window.__picked = { error: String(error) }),
    );
  }, title);
}

const picked = (page) => page.evaluate(() => window.__picked);

// The shown dialog titled `title`: its window id and geometry.
async function dialogWindow(title) {
  const id = await waitFor(`the dialog "${title}"`, async () => {
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).catch(() => ({ stdout: "" }));
    return stdout.trim().split("\n").filter(Boolean)[0];
  }, 30000);
  const { stdout } = await run("xdotool", ["getwindowgeometry", id]);
  const [, x, y] = stdout.match(/Position: (-?\d+),(-?\d+)/);
  const [, width, height] = stdout.match(/Geometry: (\d+)x(\d+)/);
  return { id, x: Number(x), y: Number(y), width: Number(width), height: Number(height) };
}

test("Qt's own folder dialog answers a typed path, a clicked folder and Cancel; the home folder stays empty", async () => {
  const session = makeSession();
  const start = join(session.root, "start");
  for (const name of ["Alpha", "Beta"]) mkdirSync(join(start, name), { recursive: true });
  try {
    await withLauncher(session, { env: plainDesktop(session), cwd: start }, async ({ launcher, page }) => {
      // A typed path and Return.
      await pickFolder(page, "Typed folder");
      const typed = await dialogWindow("Typed folder");
      await saveScreen("folder-dialog-typed");
      await run("xdotool", ["windowfocus", "--sync", typed.id]);
      await run("xdotool", ["key", "--clearmodifiers", "ctrl+a"]);
      await run("xdotool", ["type", "--delay", "30", join(start, "Beta")]);
      await run("xdotool", ["key", "Return"]);
      assert.deepEqual(await waitFor("the typed answer", () => picked(page)), { answer: join(start, "Beta") });

      // A folder clicked in the list, then "Choose". The dialog opens on the working folder,
      // whose first entry is Alpha.
      await pickFolder(page, "Clicked folder");
      const clicked = await dialogWindow("Clicked folder");
      await run("xdotool", ["windowfocus", "--sync", clicked.id]);
      // The list's first row, and the accept button at the bottom right.
      await run("xdotool", ["mousemove", "--window", clicked.id, "--sync", String(Math.round(clicked.width * 0.45)), "75"]);
      await run("xdotool", ["click", "1"]);
      await saveScreen("folder-dialog-clicked");
      await run("xdotool", ["mousemove", "--window", clicked.id, "--sync", String(clicked.width - 60), String(clicked.height - 55)]);
      await run("xdotool", ["click", "1"]);
      assert.deepEqual(await waitFor("the clicked answer", () => picked(page)), { answer: join(start, "Alpha") });

      // Cancel: no folder.
      await pickFolder(page, "Cancelled folder");
      const cancelled = await dialogWindow("Cancelled folder");
      await run("xdotool", ["windowfocus", "--sync", cancelled.id]);
      await run("xdotool", ["key", "Escape"]);
      assert.deepEqual(await waitFor("the cancelled answer", () => picked(page)), { answer: null });

      await quit(launcher, page);
    });
    assert.deepEqual(listTree(join(session.root, "home")), [], "the launcher wrote into the home folder");
  } finally {
    session.cleanup();
  }
});

// The runs the launcher recorded (each with the game's process id).
function gameRuns(session) {
  try {
    return JSON.parse(readFileSync(join(session.data, "runs", "runs.json"), "utf8")).runs ?? [];
  } catch {
    return [];
  }
}

const gameState = (page) =>
  page.evaluate(() => window.__TARVO_IPC__.invoke("bootstrap", {}).then((view) => view.games[0].state.kind));

test("without a tray, Minimise to tray minimises the launcher while the game runs, and its end restores it", async () => {
  const session = makeSession();
  try {
    // The game shows a real window and runs until a signal ends it.
    const env = setUpGame(session, { x11: true, window: { afterMs: 0 }, untilClosed: true });
    await withLauncher(session, { env }, async ({ launcher, page }) => {
      const window = await waitFor("the mapped main window", async () => {
        const w = await mainWindow();
        return w?.mapped && w;
      });
      await page.evaluate(() => window.__TARVO_IPC__.invoke("start_install", { gameId: "mirandel" }));
      await waitFor("the installed game", async () => (await gameState(page)) === "ready", 60000);

      const outcome = await page.evaluate(() => window.__TARVO_IPC__.invoke("play", { gameId: "mirandel" }));
      assert.deepEqual(outcome, { kind: "launched" });
      await waitFor("the launcher minimised for the game", () => isIconic(window.id), 30000);
      assert.equal((await mainWindow()).mapped, true, "still in the taskbar, not hidden");
      await waitFor("a hidden page", async () => (await page.evaluate(() => document.visibilityState)) === "hidden");
      await saveScreen("play-without-tray-minimised");

      // The game ends; the launcher comes back.
      const [run] = gameRuns(session);
      assert.ok(run?.pid, "the run records the game's process");
      // The web profile is made with the data folder swapped in for a moment; the game must see
      // the player's own data folder.
      const gameEnv = Object.fromEntries(
        readFileSync(`/proc/${run.pid}/environ`, "utf8")
          .split("\0")
          .filter(Boolean)
          .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]),
      );
      assert.equal(
        gameEnv.XDG_DATA_HOME || join(gameEnv.HOME, ".local", "share"),
        join(session.root, "home", ".local", "share"),
        "the game sees the player's data folder",
      );
      process.kill(run.pid, "SIGTERM");
      await waitFor("the launcher restored", async () => !(await isIconic(window.id)), 30000);
      assert.equal((await mainWindow()).mapped, true);
      await waitFor("a visible page", async () => (await page.evaluate(() => document.visibilityState)) === "visible");
      await waitFor("the game ready again", async () => (await gameState(page)) === "ready");
      await saveScreen("play-without-tray-restored");
      await quit(launcher, page);
    });
    assert.deepEqual(
      listTree(join(session.root, "home")).filter((path) => !path.startsWith("Games")),
      [],
      "the launcher wrote into the home folder",
    );
  } finally {
    // A game left running would keep the launcher's output open, and this test with it.
    for (const run of gameRuns(session)) {
      try {
        process.kill(run.pid, "SIGKILL");
      } catch {
        // ended already
      }
    }
    session.cleanup();
  }
});

// Whether the game's window is on the screen (tarvo-fakegame titles it so).
async function gameWindowShown() {
  const { stdout } = await run("xwininfo", ["-root", "-tree"]);
  return stdout.includes('"tarvo-fakegame"');
}

// On window manager `manager` without a tray.
async function comesBackAfterABusyGame(manager) {
  const session = makeSession();
  const windowManager = await startWindowManager(join(session.root, "wm-home"), manager);
  try {
    // A game whose timeline starts once the test has held the UI thread (it writes `go`), whose
    // window comes up a second and a half later and stays as long again, so that the launcher's
    // watch finds it on a busy machine too.
    const go = join(session.root, "go");
    const env = setUpGame(session, { x11: true, startFile: go, window: { afterMs: 1500 }, exitAfterMs: 3000 });
    await withLauncher(session, { env }, async ({ launcher, page }) => {
      const window = await waitFor("the main window, managed and shown", async () => {
        windowManager.running();
        const w = await mainWindow();
        return w?.mapped && (await wmState(w.id)) === "Normal" && w;
      });
      await page.evaluate(() => window.__TARVO_IPC__.invoke("start_install", { gameId: "mirandel" }));
      await waitFor("the installed game", async () => (await gameState(page)) === "ready", 60000);

      // Every state the window manager gives the window from here on, the present one first.
      const spy = spawn("xprop", ["-id", window.id, "-spy", "WM_STATE"], { stdio: ["ignore", "pipe", "ignore"] });
      let spied = "";
      spy.stdout.on("data", (d) => (spied += d));
      const states = () => [...spied.matchAll(/window state: (\w+)/g)].map((m) => m[1]);
      try {
        await waitFor("the window's present state", () => states().length === 1);
        const outcome = await page.evaluate(() => window.__TARVO_IPC__.invoke("play", { gameId: "mirandel" }));
        assert.deepEqual(outcome, { kind: "launched" });
        // The UI thread is busy from right after Play until the game has ended, so the minimise
        // and the restore leave together once it runs again; the window manager is busy as
        // they go out, so both reach it before it has iconified the window.
        const ui = await holdThread(launcher.child.pid, 20000);
        let wm;
        try {
          assert.equal(await gameWindowShown(), false, "the game's window came up before the UI thread was held");
          writeFileSync(go, "");
          await waitFor("the game's window", gameWindowShown, 30000);
          await waitFor("the game's end", () => gameRuns(session)[0]?.endedAt != null, 30000);
          wm = await holdThread(windowManager.pid, 20000);
          await ui.release();
          // The watch thread records when the game's window came up once it has put the launcher
          // away, and here brought it back (the game had ended); a command through the page then
          // passes the UI thread's event loop, which sends what the window asked for.
          await waitFor("the launcher's minimise and restore", () => gameRuns(session)[0]?.firstWindowMs != null, 30000);
          await gameState(page);
        } finally {
          await ui.release();
          await wm?.release();
        }
        // Minimised and brought back: two changes after the present state, the last one to
        // Normal. A restore the window manager lost leaves the window iconic.
        await waitFor(
          "the launcher back after the game",
          async () => {
            windowManager.running();
            return states().length >= 3 && (await wmState(window.id)) === "Normal" && (await mainWindow()).mapped;
          },
          30000,
        ).catch((error) => {
          error.message += ` (states: ${states().join(", ")})`;
          throw error;
        });
        assert.equal(states().at(-1), "Normal", `states: ${states().join(", ")}`);
      } catch (error) {
        error.message += `\nxprop:\n${spied}`;
        throw error;
      } finally {
        spy.kill();
      }
      await waitFor("a visible page", async () => (await page.evaluate(() => document.visibilityState)) === "visible");
      await waitFor("the game ready again", async () => (await gameState(page)) === "ready");
      await saveScreen(`play-${manager}-restored`);
      await quit(launcher, page);
    });
  } finally {
    for (const run of gameRuns(session)) {
      try {
        process.kill(run.pid, "SIGKILL");
      } catch {
        // ended already
      }
    }
    await windowManager.stop();
    session.cleanup();
  }
}

// twm keeps to ICCCM: a restore it loses is lost for good, as nothing else brings an iconic
// window back there. openbox also un-iconifies the window the launcher asks it to activate.
for (const manager of ["twm", "openbox"]) {
  test(`with a window manager and no tray, the launcher comes back after a game that ended while its UI thread was busy (${manager})`, () =>
    comesBackAfterABusyGame(manager));
}
