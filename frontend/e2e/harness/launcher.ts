// The real TarvoLauncher for page tests: started as `make run` starts it (a local download
// folder with a key made here, a temporary data folder and XDG_RUNTIME_DIR) on its own virtual
// X server (xvfb-run -a), with the web engine's remote debugging on a free loopback port, and
// reached with puppeteer.connect.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import puppeteer, { type Browser, type Page } from "puppeteer-core";
import { distDir, repoDir } from "./paths";
import { asRoot, findOnPath } from "./browser";
import { desktopColour, type XScreen } from "./screen";

export const buildDir = resolve(repoDir, process.env.TARVO_BUILD_DIR ?? "build");
export const launcherExe = join(buildDir, "bin/TarvoLauncher");
const packExe = join(buildDir, "tools/tarvo-pack/tarvo-pack");
export const fakegameExe = join(buildDir, "tools/tarvo-fakegame/tarvo-fakegame");
const desktopColourExe = join(buildDir, "bin/tarvo-desktop-colour");

// The launcher serves this build's pages: its asset table holds the key of this main script.
function servesThisBuild(): boolean {
  try {
    const main = readdirSync(join(distDir, "assets")).find((f) => /^main-.*\.js$/.test(f));
    return !!main && readFileSync(launcherExe).includes(`/assets/${main}`);
  } catch {
    return false;
  }
}

// Whether this machine has what the launcher's tests need: the built programs and xvfb-run. Whether
// the launcher serves this build's pages is not asked here but at every start, which fails when it
// does not: a launcher that lost or never took in the pages must fail these tests, never skip them.
export const launcherAvailable = existsSync(launcherExe) && existsSync(packExe) && !!findOnPath(["xvfb-run"]);

// How long the real program may take to start, draw or react on a busy two-core machine: far
// above what it needs, so only something that never happens reaches it. The suite's test and
// hook limits (vitest.config.ts) stay above it, so a wait that runs out says what it awaited.
export const realProgramLimit = 120_000;

// Thrown by a check of waitFor to end the wait at once: what it waits for can no longer come.
export class WaitAborted extends Error {}

export async function waitFor<T>(what: string, check: () => Promise<T | undefined | false> | T | undefined | false, ms = realProgramLimit): Promise<T> {
  const end = Date.now() + ms;
  let last: unknown;
  for (;;) {
    try {
      last = await check();
      if (last !== undefined && last !== false) return last as T;
    } catch (error) {
      if (error instanceof WaitAborted) throw new Error(`stopped waiting for ${what}: ${error.message}`);
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Starts noting, inside the page, every text the first element matching `selector` shows
// (empty when it has none) for as long as the page lives. The launcher's jobs on the small demo
// build can start and end between two polls of waitFor, so a brief card is caught here and read
// later with `noted`.
export async function noteWhileShown(page: Page, key: string, selector: string): Promise<void> {
  await page.evaluate(
    (k, sel) => {
      const store = ((window as unknown as { __noted?: Record<string, string[]> }).__noted ??= {});
      const seen: string[] = (store[k] = []);
      const look = () => {
        const element = document.querySelector(sel);
        if (!element) return;
        const text = element.textContent?.trim() ?? "";
        if (seen.at(-1) !== text) seen.push(text);
      };
      look();
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    },
    key,
    selector,
  );
}

// The texts noted so far under `key` (see noteWhileShown), in the order they showed.
export function noted(page: Page, key: string): Promise<string[]> {
  return page.evaluate((k) => (window as unknown as { __noted?: Record<string, string[]> }).__noted?.[k] ?? [], key);
}

function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolvePort(port));
    });
  });
}

export interface RunningLauncher {
  port: number;
  // The launcher's data folder (TARVO_LAUNCHER_DATA_DIR); its media/ folder is what the
  // tarvo-media scheme serves.
  dataDir: string;
  browser: Browser;
  // Whether the launcher (under xvfb-run) still runs.
  alive(): boolean;
  // What its X session keeps in the temporary folder while it runs: the X server's lock file and
  // socket and xvfb-run's own folder; all of it goes once the launcher has ended.
  xFiles(): string[];
  output(): string;
  // The virtual X display and the authority file that admits to it, once known (only with
  // `compositor`); xvfb-run makes a fresh authority file for each server.
  screen(): XScreen;
  page(url: string, ms?: number): Promise<Page>;
  // The addresses handed to the desktop's opener (a stand-in `xdg-open` first on the launcher's
  // PATH, so no test ever starts a real browser), in order.
  opened(): string[];
  // Resolves once the launcher has ended by itself (quit_app, the tray's Quit).
  ended(ms?: number): Promise<void>;
  // Starts the launcher again on the same data folder, download folder and configuration (after
  // ending this one if it still runs); the new one owns the test's folder from then on.
  restart(): Promise<RunningLauncher>;
  stop(): Promise<void>;
}

export interface LauncherOptions {
  // Publish one small build of the game on channel "live" in the download folder, as `make run`
  // does, so the game's check finds something.
  demo?: boolean;
  // Written as the data folder's settings.json before the start.
  settings?: Record<string, unknown>;
  // The demo's game is tarvo-fakegame, doing what this asks (written to a file that
  // TARVO_FAKEGAME names in the launcher's environment, which its games inherit).
  fakegame?: Record<string, unknown>;
  // The settings also name an install folder for the demo game, inside the test's own folder.
  chosenFolder?: boolean;
  // Run xcompmgr on the virtual screen first, so translucent windows show what lies below them
  // (without a compositor Xvfb shows their clear pixels black), on a desktop of desktopColour.
  compositor?: boolean;
  // The configuration's report web API (the loopback report server's endpoints).
  reportApi?: { upload: string; status: string; answer: string };
}

// A tiny game build: a launch executable (a script, or tarvo-fakegame) and one data file.
function packDemo(server: string, root: string, keyFile: string, fakegame: boolean): void {
  const source = join(root, "demo-source");
  mkdirSync(join(source, "bin"), { recursive: true });
  mkdirSync(join(source, "data"), { recursive: true });
  if (fakegame) copyFileSync(fakegameExe, join(source, "bin/mirandel"));
  else writeFileSync(join(source, "bin/mirandel"), '#!/bin/sh\necho "Mirandel 1.0.0"\n', { mode: 0o755 });
  chmodSync(join(source, "bin/mirandel"), 0o755);
  writeFileSync(join(source, "data/world.pak"), Buffer.alloc(256 * 1024, 7));
  const platform = `linux-${execFileSync("uname", ["-m"], { encoding: "utf8" }).trim()}`;
  const common = ["--server", server, "--game", "mirandel", "--platform", platform];
  execFileSync(packExe, ["build", ...common, "--build-id", "b1.0.0", "--version", "1.0.0", "--exe", "bin/mirandel", source], { stdio: "ignore" });
  execFileSync(packExe, ["channel", ...common, "--channel", "live", "--build-id", "b1.0.0", "--seq", "1", "--key", keyFile], { stdio: "ignore" });
}

export async function startLauncher(options: LauncherOptions = {}): Promise<RunningLauncher> {
  if (!servesThisBuild()) {
    throw new Error(`${launcherExe} does not serve this build's pages (${distDir}): build the launcher again (make build)`);
  }
  const root = mkdtempSync(join(tmpdir(), "tarvo-pages-"));
  const runtime = join(root, "runtime");
  const server = join(root, "server");
  for (const dir of [join(root, "home"), join(root, "bin"), runtime, server]) mkdirSync(dir, { recursive: true });
  chmodSync(runtime, 0o700);
  writeFileSync(join(root, "bin", "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(root, "opened.txt")}'\n`, { mode: 0o755 });
  const key = JSON.parse(execFileSync(packExe, ["keygen", "--kid", "pages", "--out", join(root, "pages.key")], { encoding: "utf8" }));
  if (options.demo) packDemo(server, root, join(root, "pages.key"), !!options.fakegame);
  if (options.settings) {
    const settings = options.chosenFolder
      ? { ...options.settings, games: { mirandel: { installDir: join(root, "home", "Games", "Mirandel") } } }
      : options.settings;
    mkdirSync(join(root, "data"), { recursive: true });
    writeFileSync(join(root, "data", "settings.json"), JSON.stringify(settings, null, 2));
  }
  const config = join(root, "launcher.json");
  writeFileSync(
    config,
    JSON.stringify({
      cdn: [server],
      trustedKeys: [{ kid: "pages", public: key.public }],
      games: [{ id: "mirandel", name: "Tarvo: Mirandel", folderName: "Mirandel" }],
      ...(options.reportApi ? { reportApi: options.reportApi } : {}),
    }),
  );
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    PATH: `${join(root, "bin")}:${process.env.PATH ?? "/usr/bin:/bin"}`,
    HOME: join(root, "home"),
    XDG_RUNTIME_DIR: runtime,
    TARVO_LAUNCHER_DATA_DIR: join(root, "data"),
  };
  if (options.fakegame) {
    env.TARVO_FAKEGAME = join(root, "fakegame.json");
    writeFileSync(env.TARVO_FAKEGAME, JSON.stringify(options.fakegame));
  }
  delete env.XDG_DATA_HOME;
  delete env.XDG_CONFIG_HOME;
  // The web engine's sandbox cannot run as root; tests and CI only.
  if (asRoot) env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  return launch(root, config, env, !!options.compositor);
}

interface ProcessEntry {
  pid: number;
  name: string;
  state: string;
  ppid: number;
  group: number;
}

// Every process /proc shows, with its name, state, parent and process group.
function processes(): ProcessEntry[] {
  const out: ProcessEntry[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // "pid (name) state ppid pgrp …": the name may hold blanks and parentheses; the last ")" ends it.
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const [state, ppid, group] = stat.slice(close + 2).split(" ");
      out.push({ pid: Number(entry), name: stat.slice(stat.indexOf("(") + 1, close), state, ppid: Number(ppid), group: Number(group) });
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

// Whether a process of group `group` still runs (one that ended and waits to be reaped does not).
const groupAlive = (group: number) => processes().some((p) => p.group === group && p.state !== "Z");

const signalGroup = (group: number, signal: NodeJS.Signals) => {
  try {
    process.kill(-group, signal);
  } catch {
    // none left
  }
};

// The files of the X session of xvfb-run `xvfbRun`, from its X server's arguments (":N" and
// "-auth <xvfb-run's folder>/Xauthority").
function sessionFiles(xvfbRun: number): string[] {
  const server = processes().find((p) => p.ppid === xvfbRun && p.name === "Xvfb");
  if (!server) throw new Error("xvfb-run has no X server");
  const args = readFileSync(`/proc/${server.pid}/cmdline`, "utf8").split("\0");
  const display = args.find((a) => /^:\d+$/.test(a));
  const auth = args[args.indexOf("-auth") + 1];
  if (!display || !auth) throw new Error(`the X server's arguments name no display or authority file: ${args.join(" ")}`);
  return [`/tmp/.X${display.slice(1)}-lock`, `/tmp/.X11-unix/X${display.slice(1)}`, dirname(auth)];
}

// Ends the launcher started by xvfb-run (pid `xvfbRun`, leading the process group of all of them)
// so that nothing stays in the temporary folder: xvfb-run removes its folder and asks its X server
// to end (which then removes its lock file and socket) only when its command ends by itself, and
// a signal to xvfb-run or SIGKILL to the server skips that. So the command (the launcher, or the
// shell that became it) is asked to end as the desktop would; the group is asked next and killed
// only when it has not ended in time. Resolves once no process of the group is left.
async function endUnderXvfbRun(xvfbRun: number, exited: Promise<void>): Promise<void> {
  const settled = (ms: number) =>
    waitFor("the launcher's X server session to end", () => !groupAlive(xvfbRun), ms).then(
      () => true,
      () => false,
    );
  for (const command of processes().filter((p) => p.ppid === xvfbRun && p.name !== "Xvfb")) {
    try {
      process.kill(command.pid, "SIGTERM");
    } catch {
      // already gone
    }
  }
  if (await settled(realProgramLimit / 2)) return void (await exited);
  signalGroup(xvfbRun, "SIGTERM");
  if (await settled(10_000)) return void (await exited);
  signalGroup(xvfbRun, "SIGKILL");
  await exited;
}

// One run of the launcher in the test's folder, reached over a fresh debugging port.
async function launch(root: string, config: string, baseEnv: NodeJS.ProcessEnv, compositor: boolean): Promise<RunningLauncher> {
  const port = await freePort();
  const env: NodeJS.ProcessEnv = { ...baseEnv, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` };
  const screenFile = join(root, "screen");
  const frameBuffer = join(root, "frame-buffer");
  mkdirSync(frameBuffer, { recursive: true });
  const command = compositor
    ? ["sh", "-c", 'printf "%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" > "$1"; "$2" "$3"; xcompmgr & sleep 0.3; shift 3; exec "$@"', "sh", screenFile, desktopColourExe, desktopColour.hex, launcherExe, "--config", config]
    : [launcherExe, "--config", config];
  // -noreset: a server whose last client leaves (the compositor's first moments) would reset,
  // refusing the launcher while it does. -fbdir: the screen as the compositor painted it.
  const child: ChildProcess = spawn("xvfb-run", ["-a", "-s", `-screen 0 1600x900x24 -noreset -fbdir ${frameBuffer}`, ...command], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  let output = "";
  child.stdout?.on("data", (d) => (output += d));
  child.stderr?.on("data", (d) => (output += d));
  const exited = new Promise<void>((r) => child.on("exit", () => r()));
  const end = async () => {
    if (child.pid) await endUnderXvfbRun(child.pid, exited);
  };
  const stop = async () => {
    await end();
    rmSync(root, { recursive: true, force: true });
  };
  try {
    const browser = await waitFor(`the launcher's debugging port 127.0.0.1:${port}`, () => {
      if (child.exitCode !== null || child.signalCode !== null) throw new WaitAborted(`the launcher ended (${child.signalCode ?? child.exitCode})`);
      return puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null });
    });
    const xFiles = sessionFiles(child.pid!);
    return {
      port,
      dataDir: env.TARVO_LAUNCHER_DATA_DIR!,
      browser,
      alive: () => child.exitCode === null && child.signalCode === null,
      xFiles: () => xFiles,
      output: () => output,
      opened: () => {
        try {
          return readFileSync(join(root, "opened.txt"), "utf8").split("\n").filter((line) => line !== "");
        } catch {
          return [];
        }
      },
      screen: () => {
        try {
          const [display = "", xauthority = ""] = readFileSync(screenFile, "utf8").split("\n");
          return { display, xauthority, frameBuffer: join(frameBuffer, "Xvfb_screen0") };
        } catch {
          return { display: "", xauthority: "", frameBuffer: "" };
        }
      },
      page: async (url: string, ms?: number) => {
        const page = await waitFor(
          `page ${url}`,
          async () => {
            for (const p of await browser.pages()) if (p.url() === url) return p;
            return undefined;
          },
          ms,
        );
        page.setDefaultTimeout(realProgramLimit);
        return page;
      },
      ended: (ms = realProgramLimit) =>
        new Promise<void>((resolveEnd, reject) => {
          const timer = setTimeout(() => reject(new Error(`the launcher did not end within ${ms} ms`)), ms);
          void exited.then(() => {
            clearTimeout(timer);
            resolveEnd();
          });
        }),
      restart: async () => {
        await browser.disconnect().catch(() => {});
        await end();
        return launch(root, config, baseEnv, compositor);
      },
      stop: async () => {
        await browser.disconnect();
        await stop();
      },
    };
  } catch (error) {
    await stop();
    throw new Error(`${String(error)}\nlauncher output:\n${output}`);
  }
}
