// Processor time of TarvoLauncher with the pet shown and left alone (awake, resting: past the
// minute without activity and before its idle limit, about three minutes), on the home page of a
// ready game, beside the window alone at rest: the short form of measure.mjs's "home, left alone"
// and "home + pet, left alone", for comparing the pet's cost before and after a change without the
// ten-minute run. Each sample line splits the total by process as measure.mjs does; the pet's
// lines then name the threads that cost most (process role and thread name), and the frames the
// pet drew and the frames the pet's page was asked for (requestAnimationFrame callbacks). Prints
// figures; asserts nothing. Run by run.sh under Xvfb with IDLE_PET_AT_REST=1: one sample of the
// window alone (no compositing manager, so no pet), then IDLE_PET_SAMPLES (default 3) with
// xcompmgr and the pet, one after the other; IDLE_PET_SHOT names a PNG file for a picture of the
// pet at rest. About three and a half minutes.
import { execFile } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { promisify } from "node:util";
import { attach, holdPetModel, makeSession, startCompositor, startLauncher, waitFor } from "../../e2e/lib/launcher.mjs";
import { readyGame, treeTicks } from "./game-and-processes.mjs";

const ticksPerSecond = 100; // USER_HZ on Linux
const sampleMs = Number(process.env.IDLE_BENCH_MS ?? 20000);
const samples = Number(process.env.IDLE_PET_SAMPLES ?? 3);
// A minute without activity, after which the pet rests, and a margin.
const leftAloneMs = 65000;
const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const percent = (ticks, seconds) => (((ticks / ticksPerSecond) / seconds) * 100).toFixed(2);

// Ticks of each thread of the given processes, keyed "role/thread name" (threads of one name
// summed, as a pool's are).
function threadTicks(tree) {
  const out = new Map();
  for (const [pid, { role }] of tree) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // ended meanwhile
    }
    for (const tid of tasks) {
      try {
        const text = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const name = text.slice(text.indexOf("(") + 1, text.lastIndexOf(")"));
        const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
        const key = `${role}/${name}`;
        out.set(key, (out.get(key) ?? 0) + Number(fields[11]) + Number(fields[12]));
      } catch {
        // ended meanwhile
      }
    }
  }
  return out;
}

// Counts what a page draws (each drawn canvas frame clears its canvas first) and the animation
// frames it asks for, from now on.
async function countFrames(page) {
  await page.evaluate(() => {
    if (window.__drawn !== undefined) return;
    window.__drawn = 0;
    window.__asked = 0;
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (...args) {
      window.__drawn++;
      return clear.apply(this, args);
    };
    const ask = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) => ask((t) => {
      window.__asked++;
      cb(t);
    });
  });
}
const counts = (page) => page.evaluate(() => [window.__drawn ?? 0, window.__asked ?? 0]).catch(() => [0, 0]);

async function sample(label, root, pet, ms = sampleMs) {
  const framesBefore = pet ? await counts(pet) : [0, 0];
  const before = treeTicks(root);
  const threadsBefore = threadTicks(before);
  const started = Date.now();
  await sleep(ms);
  const seconds = (Date.now() - started) / 1000;
  const after = treeTicks(root);
  const threadsAfter = threadTicks(after);
  const byRole = new Map();
  let total = 0;
  for (const [pid, { role, ticks }] of after) {
    const used = ticks - (before.get(pid)?.ticks ?? 0);
    total += used;
    byRole.set(role, (byRole.get(role) ?? 0) + used);
  }
  const split = [...byRole].sort((a, b) => b[1] - a[1]).map(([r, t]) => `${r} ${percent(t, seconds)}`).join(", ");
  const load = readFileSync("/proc/loadavg", "utf8").split(" ")[0];
  console.log(`${label.padEnd(24)} launcher ${percent(total, seconds).padStart(6)} % of one core (${split}); load ${load}`);
  if (!pet) return;
  const threads = [...threadsAfter]
    .map(([key, t]) => [key, t - (threadsBefore.get(key) ?? 0)])
    .filter(([, t]) => t > 0)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 10)
    .map(([key, t]) => `${key} ${percent(t, seconds)}`)
    .join(", ");
  const framesAfter = await counts(pet);
  const rate = (i) => ((framesAfter[i] - framesBefore[i]) / seconds).toFixed(1);
  console.log(`${"".padEnd(24)} threads: ${threads}`);
  console.log(`${"".padEnd(24)} pet frames drawn a second ${rate(0)}, animation frames asked ${rate(1)}`);
}

const session = makeSession();
readyGame(session);
let compositor;
const launcher = await startLauncher(session);
const browsers = [];
try {
  const main = await attach(launcher);
  browsers.push(main.browser);
  await waitFor("the home page offering Play", () =>
    main.page.evaluate(() => document.querySelector('[data-page="home"] .tv-action')?.textContent?.includes("Play") === true),
  );
  const root = launcher.child.pid;
  console.log(`sampling ${sampleMs / 1000} s each; per cent of one core`);
  // The window alone first: without a compositing manager the launcher shows no pet.
  await sleep(leftAloneMs);
  await sample("home, left alone", root);
  compositor = startCompositor();
  const pet = await attach(launcher, "app://localhost/pet.html");
  browsers.push(pet.browser);
  await waitFor("a visible pet page", async () => (await pet.page.evaluate(() => document.visibilityState)) === "visible");
  await countFrames(pet.page);
  // The pet's page runs from the launcher's start, so its minute without activity began then:
  // two pointer moves (the first report after a show is no activity, the second is) start it
  // afresh. Nothing touches either window from here on; every sample ends before the pet's idle
  // limit by day (150 s).
  for (const x of [300, 340]) {
    await run("xdotool", ["mousemove", String(x), "500"]);
    await sleep(500);
  }
  const shownAt = Date.now();
  await sleep(leftAloneMs);
  for (let i = 1; i <= samples; i++) await sample(`home + pet, left alone ${i}`, root, pet.page);
  // The pet as it looks at rest, for a person to compare before and after a change.
  if (process.env.IDLE_PET_SHOT) {
    await pet.page.screenshot({ path: process.env.IDLE_PET_SHOT, omitBackground: true });
    console.log(`the pet at rest: ${process.env.IDLE_PET_SHOT}`);
  }
  await holdPetModel(pet.page);
  const asleep = await pet.page.evaluate(() => window.__pet.state.asleep);
  console.log(`the pet was ${asleep ? "asleep" : "awake"} after ${Math.round((Date.now() - shownAt) / 1000)} s left alone`);
} catch (error) {
  console.error(`${error.message}\nlauncher output:\n${launcher.output()}`);
  process.exitCode = 1;
} finally {
  for (const b of browsers) b.disconnect();
  await launcher.stop();
  await compositor?.stop();
  session.cleanup();
}
