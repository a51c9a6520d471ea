// Processor time of all of TarvoLauncher's processes (the main process and its web engine
// processes: utime + stime of /proc/<pid>/stat summed over the process tree) per second of wall
// time, on the home page of an installed, ready game: while the player uses the window (it has
// the focus and the pointer moves over it every two seconds) and when the window is left alone
// (no input for a minute and more); the same with the pet shown (a compositing manager runs), in
// use, left alone while awake, and asleep (after its idle limit, about three minutes); the main
// window minimised by a window manager; the first seconds after a second start restores it (no
// input from the player since), once minimised with the pet awake and once asleep; the pet woken
// and running, hop after hop; and the window hidden in the tray. Each line splits the total by
// process ("zygote": the web engine's page processes, forked from it), names the X server's and
// the compositing manager's share apart (not the launcher's, but what its frames cost the
// desktop), and gives the frames each page drew a second, from which a frame's cost follows. Prints
// figures; asserts nothing. Run by run.sh under Xvfb, without a window manager but for the
// minimise and restore (openbox): the window gets the focus and the pointer through the X server
// (xdotool), as a player's would.
import { execFile } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import {
  attach,
  holdPetModel,
  mainWindow,
  makeSession,
  requestClose,
  secondStart,
  startCompositor,
  startLauncher,
  startTrayHost,
  startWindowManager,
  waitFor,
  wmState,
} from "../../e2e/lib/launcher.mjs";
import { readyGame, stat, treeTicks } from "./game-and-processes.mjs";

const ticksPerSecond = 100; // USER_HZ on Linux
const sampleMs = Number(process.env.IDLE_BENCH_MS ?? 20000);
const settleMs = Number(process.env.IDLE_SETTLE_MS ?? 5000);
// Left alone: a minute without input, as a player away from the window, and a margin.
const leftAloneMs = 65000;
// Away from a minimised window for longer than the minute after which the pet rests (and the
// half-minute after which it greets).
const awayMs = 65000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = promisify(execFile);



function ticksOf(pids) {
  let total = 0;
  for (const pid of pids) total += stat(pid)?.ticks ?? 0;
  return total;
}

// The X server of this display (xvfb-run's Xvfb) and the compositing manager, by name.
function processesNamed(name) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/comm`, "utf8").trim() !== name) continue;
      const args = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (name === "Xvfb" && !args.includes(process.env.DISPLAY)) continue;
      pids.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return pids;
}

const percent = (ticks, seconds) => (((ticks / ticksPerSecond) / seconds) * 100).toFixed(1);

// Counts the frames a page draws on its canvases from now on (each drawn frame clears its
// canvas first); `drawn` reads the count.
async function countFrames(page) {
  await page.evaluate(() => {
    if (window.__drawn !== undefined) return;
    window.__drawn = 0;
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (...args) {
      window.__drawn++;
      return clear.apply(this, args);
    };
  });
}
const drawn = (page) => page.evaluate(() => window.__drawn).catch(() => 0);

// Samples the launcher's tree for sampleMs and prints one line: the total in per cent of one
// core, then each role's share, then the X server's and compositor's, then the frames each
// page drew a second.
async function sample(label, rootPid, pages = {}) {
  const framesBefore = {};
  for (const [name, page] of Object.entries(pages)) framesBefore[name] = await drawn(page);
  const before = treeTicks(rootPid);
  const xPids = processesNamed("Xvfb");
  const compPids = processesNamed("xcompmgr");
  const xBefore = ticksOf(xPids);
  const compBefore = ticksOf(compPids);
  const started = Date.now();
  await sleep(sampleMs);
  const seconds = (Date.now() - started) / 1000;
  const after = treeTicks(rootPid);
  const byRole = new Map();
  let total = 0;
  for (const [pid, { role: r, ticks }] of after) {
    const used = ticks - (before.get(pid)?.ticks ?? 0);
    total += used;
    byRole.set(r, (byRole.get(r) ?? 0) + used);
  }
  const split = [...byRole].sort((a, b) => b[1] - a[1]).map(([r, t]) => `${r} ${percent(t, seconds)}`).join(", ");
  const x = percent(ticksOf(xPids) - xBefore, seconds);
  const comp = compPids.length > 0 ? `, xcompmgr ${percent(ticksOf(compPids) - compBefore, seconds)}` : "";
  const frames = [];
  for (const [name, page] of Object.entries(pages)) frames.push(`${name} ${((await drawn(page)) - framesBefore[name]) / seconds}`.replace(/(\.\d)\d+/, "$1"));
  const rates = frames.length > 0 ? `; frames drawn a second: ${frames.join(", ")}` : "";
  console.log(`${label.padEnd(24)} launcher ${percent(total, seconds).padStart(6)} % of one core (${split}); X server ${x}${comp}${rates}`);
  return (total / ticksPerSecond / seconds) * 100;
}


// The player: gives the main window the X input focus, then moves the pointer over the page's
// art (away from the controls) every two seconds until stopped.
function player(window) {
  let timer;
  let step = 0;
  const move = () => {
    step++;
    const x = Math.round(window.x + window.width * 0.55 + (step % 2) * 24);
    const y = Math.round(window.y + window.height * 0.32 + (step % 3) * 12);
    run("xdotool", ["mousemove", String(x), String(y)]).catch(() => {});
  };
  return {
    async start() {
      await run("xdotool", ["windowfocus", String(Number(window.id))]);
      move();
      timer = setInterval(move, 2000);
    },
    stop() {
      clearInterval(timer);
    },
  };
}

const focused = (page) => page.evaluate(() => document.hasFocus());

async function homeReady(page) {
  await waitFor("the home page offering Play", () =>
    page.evaluate(() => document.querySelector('[data-page="home"] .tv-action')?.textContent?.includes("Play") === true),
    60000,
  );
}

const session = makeSession();
readyGame(session);
// A tray host from the start, so that the close button can hide the window in the tray.
const tray = await startTrayHost();
let compositor;
let manager;
const launcher = await startLauncher(session);
const browsers = [];
try {
  const main = await attach(launcher);
  browsers.push(main.browser);
  await homeReady(main.page);
  const root = launcher.child.pid;
  console.log(`sampling ${sampleMs / 1000} s each, after ${settleMs / 1000} s to settle; per cent of one core`);

  const shown = await waitFor("the mapped main window", async () => {
    const w = await mainWindow();
    return w?.mapped && w;
  });
  const hands = player(shown);
  await countFrames(main.page);
  await hands.start();
  await waitFor("the main page to have the focus", () => focused(main.page), 20000).catch((e) => console.log(e.message));
  await sleep(settleMs);
  await sample("home, in use", root, { home: main.page });
  hands.stop();
  await sleep(leftAloneMs);
  await sample("home, left alone", root, { home: main.page });

  compositor = startCompositor();
  const pet = await attach(launcher, "app://localhost/pet.html");
  browsers.push(pet.browser);
  await waitFor("a visible pet page", async () => (await pet.page.evaluate(() => document.visibilityState)) === "visible");
  await countFrames(pet.page);
  await hands.start();
  await sleep(settleMs);
  await sample("home + pet, in use", root, { home: main.page, pet: pet.page });
  hands.stop();
  // The pointer's last move is the pet's last activity.
  const lastInput = Date.now();

  // Minimised at once, the pet awake, and brought back by a second start after more than a
  // minute away: the restore is not the player's input, so the pet goes on as it was (at rest,
  // its last activity over a minute old) and the sample counts only what it draws so. A window
  // manager minimises and restores, as on a desktop, until the tray step.
  manager = await startWindowManager(join(session.root, "wm"), "openbox");
  await main.page.evaluate(() => window.__TARVO_IPC__.invoke("win_minimize", {}));
  await waitFor("the main window minimised", async () => (await wmState(shown.id)) === "Iconic", 20000);
  await sleep(awayMs);
  await secondStart(session);
  await waitFor("the main window restored", async () => (await wmState(shown.id)) === "Normal", 20000);
  await sample("restored, pet awake", root, { home: main.page, pet: pet.page });

  await sleep(Math.max(0, lastInput + leftAloneMs - Date.now()));
  await sample("home + pet, left alone", root, { home: main.page, pet: pet.page });

  // Left alone, the pet falls asleep (after 150 s without activity by day; by night, 22:00 to
  // 05:59, after 45 s, so that the line above finds it asleep too) and draws less.
  await sleep(Math.max(0, lastInput + 165000 - Date.now()));
  await sample("home + pet asleep", root, { home: main.page, pet: pet.page });

  // Minimised and brought back as on a desktop: a window manager takes the window away (without
  // one the window stays mapped and keeps the focus) and gives it back with the focus, here
  // after a second start, as from the desktop's menu. The player has not touched the window
  // since, so after one frame each window rests as it did before; the restore is sampled at
  // once, so its own frames count. (The window manager of the step above still runs: a second
  // one would not take the window over from the first.)
  await main.page.evaluate(() => window.__TARVO_IPC__.invoke("win_minimize", {}));
  await waitFor("the main window minimised", async () => (await wmState(shown.id)) === "Iconic", 20000);
  await sleep(settleMs);
  await sample("minimised (+ pet)", root, { home: main.page, pet: pet.page });
  await secondStart(session);
  await waitFor("the main window restored", async () => (await wmState(shown.id)) === "Normal", 20000);
  await sample("restored (+ pet)", root, { home: main.page, pet: pet.page });

  // The pet woken and running along the title bar, hop after hop, the main page at rest: what
  // its own frames cost (the planner's random choices set aside).
  await holdPetModel(pet.page);
  await pet.page.evaluate(() => {
    window.__pet.wake(true);
    window.__running = setInterval(() => {
      const { state, body } = window.__pet;
      state.lastActivity = performance.now() / 1000;
      if (state.plan.length > 0 || state.current) return;
      const dx = body.x > state.width / 2 ? -72 : 72;
      state.plan = [0, 1, 2, 3].map(() => ({ kind: "hop", dx, height: 28 }));
    }, 100);
  });
  await sleep(settleMs);
  await sample("pet running", root, { home: main.page, pet: pet.page });
  await pet.page.evaluate(() => clearInterval(window.__running));
  await manager.stop();
  manager = undefined;

  // Without a window manager again, the close button hides the window in the tray.
  await requestClose(shown.id, async () => !(await mainWindow())?.mapped);
  await sleep(settleMs);
  await sample("hidden in the tray", root, { home: main.page, pet: pet.page });
} catch (error) {
  console.error(`${error.message}\nlauncher output:\n${launcher.output()}`);
  process.exitCode = 1;
} finally {
  for (const b of browsers) b.disconnect();
  await launcher.stop();
  await manager?.stop();
  await compositor?.stop();
  await tray.stop();
  session.cleanup();
}
