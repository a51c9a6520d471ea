// The real TarvoLauncher as a child process on the test's X server, with a private home,
// runtime folder and data folder, reached through its remote-debugging port.
import { spawn, execFile, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, chmodSync, writeFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import assert from "node:assert/strict";
import puppeteer from "puppeteer-core";

const run = promisify(execFile);
const repo = resolve(import.meta.dirname ?? new URL(".", import.meta.url).pathname, "../..");
export const buildDir = resolve(repo, process.env.TARVO_BUILD_DIR ?? "build");
export const launcherExe = join(buildDir, "bin/TarvoLauncher");
export const wmDeleteExe = join(buildDir, "bin/tarvo-wm-delete");
export const trayHostExe = join(buildDir, "bin/tarvo-tray-host");
export const holdThreadExe = join(buildDir, "bin/tarvo-hold-thread");
export const headlessExe = join(buildDir, "tools/tarvo-headless/tarvo-headless");
export const packExe = join(buildDir, "tools/tarvo-pack/tarvo-pack");

// How long the real program may take to start, draw or react on a busy two-core machine: far
// above what it needs, so only something that never happens reaches it.
export const realProgramLimit = 120000;

// Thrown by a check of waitFor to end the wait at once: what it waits for can no longer come.
export class WaitAborted extends Error {}

// Polls `check` until it returns a value other than undefined/false, or fails after `ms`.
export async function waitFor(what, check, ms = realProgramLimit) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last !== undefined && last !== false) return last;
    } catch (error) {
      if (error instanceof WaitAborted) throw new Error(`stopped waiting for ${what}: ${error.message}`);
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// A session: temporary HOME, XDG_RUNTIME_DIR, data folder, and a launcher configuration whose
// download location is a local folder and whose key is made here.
export function makeSession() {
  const root = mkdtempSync(join(tmpdir(), "tarvo-e2e-"));
  const home = join(root, "home");
  const runtime = join(root, "runtime");
  const data = join(root, "data");
  const server = join(root, "server");
  for (const dir of [home, runtime, server]) mkdirSync(dir, { recursive: true });
  chmodSync(runtime, 0o700);
  const keyLine = execFileSync(packExe, ["keygen", "--kid", "e2e", "--out", join(root, "e2e.key")], {
    encoding: "utf8",
  });
  const { public: publicKey } = JSON.parse(keyLine);
  const config = join(root, "launcher.json");
  writeFileSync(
    config,
    JSON.stringify({
      cdn: [server],
      trustedKeys: [{ kid: "e2e", public: publicKey }],
      games: [{ id: "mirandel", name: "Tarvo: Mirandel", folderName: "Mirandel" }],
    }),
  );
  return {
    root,
    data,
    config,
    env: {
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
      XDG_DATA_HOME: "",
      XDG_CONFIG_HOME: "",
      TARVO_LAUNCHER_DATA_DIR: data,
      TARVO_LAUNCHER_CONFIG: config,
    },
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// Starts TarvoLauncher; `exited` resolves with the exit code (or 128 + signal). `command`
// replaces the program and its arguments (a desktop entry's Exec line), `env` the session's
// variables, `cwd` the working folder.
export async function startLauncher(session, args = [], { command, env: sessionEnv, cwd } = {}) {
  const port = await freePort();
  const env = { ...process.env, ...(sessionEnv ?? session.env), QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` };
  // For a sanitizer build: the distribution's web engine frees some of its own objects with a
  // size of its own choosing, which AddressSanitizer would report as ours.
  env.ASAN_OPTIONS ??= "new_delete_type_mismatch=0";
  // The web engine's sandbox cannot run as root; tests and CI only.
  if (process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  const [program, ...rest] = command ?? [launcherExe, ...args];
  const child = spawn(program, rest, { env, cwd, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((r) => child.on("exit", (code, signal) => r(code ?? 128 + osSignal(signal))));
  return {
    child,
    port,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
      await exited;
    },
  };
}

function osSignal(name) {
  return { SIGINT: 2, SIGKILL: 9, SIGTERM: 15, SIGABRT: 6, SIGSEGV: 11 }[name] ?? 0;
}

// Runs a second TarvoLauncher to its end (it should hand over and exit).
export async function secondStart(session, args = []) {
  const env = { ...process.env, ...session.env };
  if (process.getuid() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  return new Promise((r) => {
    const child = spawn(launcherExe, args, { env, stdio: "ignore" });
    child.on("exit", (code) => r(code));
  });
}

// The launcher's page at `url`, through puppeteer on the debugging port. A launcher that ends
// first fails the wait at once.
export async function attach(launcher, url = "app://localhost/index.html") {
  const running = () => {
    const { exitCode, signalCode } = launcher.child;
    if (exitCode !== null || signalCode !== null) throw new WaitAborted(`the launcher ended (${signalCode ?? exitCode})`);
  };
  const browser = await waitFor(`the launcher's debugging port 127.0.0.1:${launcher.port}`, () => {
    running();
    return puppeteer.connect({ browserURL: `http://127.0.0.1:${launcher.port}`, defaultViewport: null });
  });
  const page = await waitFor(`page ${url}`, async () => {
    running();
    for (const p of await browser.pages()) if (p.url() === url) return p;
    return undefined;
  });
  page.setDefaultTimeout(realProgramLimit);
  await page.waitForFunction(() => document.readyState === "complete");
  return { browser, page };
}

// The launcher's top-level X window titled `title`: id, geometry and map state. A tray icon
// window of the same title (with a tray host) is tiny; the largest window is the one meant.
export async function launcherWindow(title) {
  const { stdout } = await run("xwininfo", ["-root", "-tree"]);
  const lines = stdout.split("\n").filter((l) => l.includes(`"${title}": ("TarvoLauncher"`));
  let best;
  for (const line of lines) {
    const id = line.trim().split(/\s+/)[0];
    const { stdout: info } = await run("xwininfo", ["-id", id]);
    const field = (name) => info.match(new RegExp(`${name}:\\s+(\\S+)`))[1];
    const window = {
      id,
      x: Number(field("Absolute upper-left X")),
      y: Number(field("Absolute upper-left Y")),
      width: Number(field("Width")),
      height: Number(field("Height")),
      mapped: field("Map State") === "IsViewable",
    };
    if (!best || window.width * window.height > best.width * best.height) best = window;
  }
  return best;
}

// The launcher's main window.
export function mainWindow() {
  return launcherWindow("Tarvo Launcher");
}

export async function screenSize() {
  const { stdout } = await run("xwininfo", ["-root"]);
  return {
    width: Number(stdout.match(/Width:\s+(\d+)/)[1]),
    height: Number(stdout.match(/Height:\s+(\d+)/)[1]),
  };
}

// Asks the window to close as a window manager would, until `done` reports that the launcher
// reacted. A request sent in the first moments after the window maps is sometimes not seen by
// Qt at all, so it is repeated; each wait is twice the one before (2 s to 64 s, about the limit
// in all), so a slow machine gets the time it needs before a second request is sent, and a
// second close of a window that reacted is never sent.
export async function requestClose(windowId, done) {
  for (let attempt = 0, wait = 2000; attempt < 6; attempt++, wait *= 2) {
    await run(wmDeleteExe, [windowId]);
    try {
      await waitFor("the launcher to react to the close request", done, wait);
      return;
    } catch {
      // not seen: ask again
    }
  }
  throw new Error("the launcher never reacted to a close request");
}

// A tray host on the test's X server (it has none of its own).
export async function startTrayHost() {
  const child = spawn(trayHostExe, [], { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((r) => child.on("exit", r));
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  await waitFor("the tray host", () => {
    if (child.exitCode !== null) throw new Error(`tarvo-tray-host ended with ${child.exitCode}`);
    return output.includes("ready");
  });
  return {
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

// Window managers without a panel, so without a tray: openbox keeps the EWMH conventions (it
// answers _NET_ACTIVE_WINDOW, lists its clients); twm keeps ICCCM's only and puts every window
// into a frame of its own. `ready` tells that one manages the screen.
const windowManagers = {
  openbox: {
    command: () => ["openbox", "--sm-disable"],
    ready: async () => /window id # 0x/.test((await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"])).stdout),
  },
  twm: {
    // Its own defaults ask the player to place each new window with the mouse, and ask for fonts
    // a plain X server lacks; the C locale keeps it from asking for a font per character set.
    command: (home) => {
      const rc = join(home, "twmrc");
      const fonts = ["TitleFont", "ResizeFont", "MenuFont", "IconFont", "IconManagerFont"].map((f) => `${f} "fixed"`);
      writeFileSync(rc, ["RandomPlacement", 'UsePPosition "on"', ...fonts, ""].join("\n"));
      return ["twm", "-f", rc];
    },
    env: { LC_ALL: "C" },
    // Made once it holds the root's redirection.
    ready: async () => (await run("xwininfo", ["-root", "-tree"])).stdout.includes('"TWM Icon Manager"'),
  },
};

// Window manager `name` (openbox, twm) on the test's X server, until stop(); its own files go
// under `home`. Resolves once it manages the screen; `pid` is its process, whose main thread does
// the managing.
export async function startWindowManager(home, name) {
  const manager = windowManagers[name];
  mkdirSync(home, { recursive: true });
  const [program, ...args] = manager.command(home);
  const child = spawn(program, args, { env: { ...process.env, HOME: home, ...manager.env }, stdio: "ignore" });
  const exited = new Promise((r) => child.on("exit", r));
  const running = () => {
    if (child.exitCode !== null) throw new WaitAborted(`${name} ended with ${child.exitCode}`);
  };
  await waitFor(`the window manager ${name}`, async () => {
    running();
    return manager.ready();
  });
  return {
    pid: child.pid,
    running,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

// The window's ICCCM state as its window manager set it ("Normal", "Iconic", "Withdrawn"), or
// undefined while it has none.
export async function wmState(windowId) {
  const { stdout } = await run("xprop", ["-id", windowId, "WM_STATE"]);
  return stdout.match(/window state: (\w+)/)?.[1];
}

// Holds thread `tid` of another process stopped from outside (tarvo-hold-thread), as a long
// piece of work on it would. Resolves once it is stopped; release() lets it go and resolves once
// it runs again. The hold ends by itself after `limitMs`.
export async function holdThread(tid, limitMs) {
  const child = spawn(holdThreadExe, [String(tid), String(limitMs)], { stdio: ["pipe", "pipe", "pipe"] });
  // A release after the helper ended (its time was up) finds no reader; its answer says so.
  child.stdin.on("error", () => {});
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((r) => child.on("exit", (code) => r(code)));
  await waitFor("the held thread", () => {
    if (child.exitCode !== null) throw new WaitAborted(`tarvo-hold-thread ended with ${child.exitCode}: ${output}`);
    return output.includes("held");
  }, 15000);
  let released;
  return {
    // Once; a second call answers the first one's outcome.
    release() {
      released ??= (async () => {
        child.stdin.end("go\n");
        const code = await exited;
        assert.equal(code, 0, `tarvo-hold-thread: ${output}`);
        assert.match(output, /released/);
      })();
      return released;
    },
  };
}

// A compositing manager on the test's X server, until stop().
export function startCompositor() {
  const child = spawn("xcompmgr", [], { stdio: "ignore" });
  const exited = new Promise((r) => child.on("exit", r));
  return {
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

// Whether the window asks to be iconic (minimised): Qt sets this hint when it minimises a
// window, which the test X server, without a window manager, shows as the only trace.
export async function isIconic(windowId) {
  const { stdout } = await run("xprop", ["-id", windowId, "WM_HINTS"]);
  return /Initial state is Iconic State/.test(stdout);
}

// The argument list of a desktop entry's Exec value: string escapes, then quoting; "%%" anywhere
// is one percent sign.
export function parseExec(value) {
  let text = "";
  for (let i = 0; i < value.length; i++) {
    if (value[i] === "\\" && i + 1 < value.length) {
      const c = value[++i];
      text += { s: " ", n: "\n", t: "\t", r: "\r" }[c] ?? c;
    } else {
      text += value[i];
    }
  }
  const args = [];
  let current = "";
  let inArg = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === " ") {
      if (inArg) args.push(current);
      current = "";
      inArg = false;
    } else if (c === '"') {
      inArg = true;
      for (i++; i < text.length && text[i] !== '"'; i++) {
        if (text[i] === "\\") i++;
        current += text[i];
        if (text[i] === "%") i++;
      }
    } else if (c === "%") {
      inArg = true;
      current += "%";
      i++;
    } else {
      inArg = true;
      current += c;
    }
  }
  if (inArg) args.push(current);
  return args;
}

export async function setSettings(session, patch) {
  await run(headlessExe, ["settings", "--data", session.data, "--patch", JSON.stringify(patch)]);
}

// The pet page's character (the model its script made: `state`, `body`), kept as window.__pet
// for a test or a benchmark to read and to set. The product's page keeps it to itself; it is
// found through the scopes of the page's resize listener, which calls it, as a debugger does.
export async function holdPetModel(page) {
  const cdp = await page.createCDPSession();
  try {
    // A listener's function, and its scopes, are given only to a debugger, for objects of a group.
    await cdp.send("Runtime.enable");
    await cdp.send("Debugger.enable");
    const { result: win } = await cdp.send("Runtime.evaluate", { expression: "window", objectGroup: "pet" });
    const { listeners } = await cdp.send("DOMDebugger.getEventListeners", { objectId: win.objectId });
    const resize = listeners.find((l) => l.type === "resize" && l.handler?.objectId);
    assert.ok(resize, "the pet page's resize listener");
    const { internalProperties } = await cdp.send("Runtime.getProperties", { objectId: resize.handler.objectId, ownProperties: false });
    const scopes = internalProperties.find((p) => p.name === "[[Scopes]]");
    const { result: chain } = await cdp.send("Runtime.getProperties", { objectId: scopes.value.objectId, ownProperties: true });
    for (const scope of chain) {
      if (!scope.value?.objectId) continue;
      const { result: names } = await cdp.send("Runtime.getProperties", { objectId: scope.value.objectId, ownProperties: true });
      for (const entry of names) {
        if (entry.value?.type !== "object" || !entry.value.objectId) continue;
        const { result: held } = await cdp.send("Runtime.callFunctionOn", {
          objectId: entry.value.objectId,
          functionDeclaration: "function () { if (!this || !this.state || !this.body || !('asleep' in this.state)) return false; window.__pet = this; return true; }",
          returnByValue: true,
        });
        if (held.value === true) return;
      }
    }
    assert.fail("the pet page's character was not found");
  } finally {
    await cdp.detach();
  }
}
