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
import { deflateSync } from "node:zlib";
import {
  attach,
  buildDir,
  isIconic,
  mainWindow,
  makeSession,
  packExe,
  setSettings,
  startLauncher,
  waitFor,
} from "../lib/launcher.mjs";

const run = promisify(execFile);

// The X server starts afresh whenever its last client leaves, and refuses connections while it
// does; one client held for the whole file keeps a launcher started right after another from
// meeting that moment.
const keeper = spawn("xprop", ["-root", "-spy"], { stdio: "ignore" });
after(() => keeper.kill());
const fakegameExe = join(buildDir, "tools/tarvo-fakegame/tarvo-fakegame");
const artifacts = join(buildDir, "e2e-artifacts");

// Saves the whole screen as a PNG for a person to look at: the X dump of the root window (a
// TrueColor header and rows of pixels) turned into an RGB PNG here.
async function saveScreen(name) {
  const { stdout: dump } = await run("xwd", ["-root", "-silent"], { encoding: "buffer", maxBuffer: 64 * 1024 * 1024 });
  const be = dump.readUInt32BE(4) === 7;
  const field = (i) => (be ? dump.readUInt32BE(4 * i) : dump.readUInt32LE(4 * i));
  const [headerSize, width, height, byteOrder, bpp, stride] = [field(0), field(4), field(5), field(7), field(11), field(12)];
  const masks = [field(14), field(15), field(16)];
  const start = headerSize + field(19) * 12;
  const shift = (mask) => Math.log2(mask & -mask);
  const raw = Buffer.alloc(height * (1 + 3 * width));
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = start + y * stride + x * (bpp / 8);
      const pixel = bpp === 32 ? (byteOrder === 0 ? dump.readUInt32LE(at) : dump.readUInt32BE(at)) : byteOrder === 0 ? dump.readUIntLE(at, 3) : dump.readUIntBE(at, 3);
      for (let c = 0; c < 3; c++) raw[y * (1 + 3 * width) + 1 + x * 3 + c] = (pixel & masks[c]) >>> shift(masks[c]);
    }
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "ascii");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(
    join(artifacts, `${name}.png`),
    Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]),
  );
}

function crc32(data) {
  let c = 0xffffffff;
  for (const byte of data) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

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
    publishGame(session);
    mkdirSync(session.data, { recursive: true });
    writeFileSync(
      join(session.data, "settings.json"),
      JSON.stringify({ setupDone: true, games: { mirandel: { installDir: join(session.root, "home", "Games", "Mirandel") } } }),
    );
    // The game shows a real window and runs until a signal ends it.
    const game = join(session.root, "fakegame.json");
    writeFileSync(game, JSON.stringify({ x11: true, window: { afterMs: 0 }, untilClosed: true }));
    await withLauncher(session, { env: plainDesktop(session, { TARVO_FAKEGAME: game }) }, async ({ launcher, page }) => {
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
