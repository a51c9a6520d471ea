// Processor time of TarvoLauncher's processes left alone on the home page of a ready game,
// before and after an offline spell as a player meets it: the download server (a local HTTP
// server) goes away, "Check now" in the QA tools finds it gone (the page then retries every
// 12 s), the server comes back and "Retry now" finds it again. Each phase is sampled with the
// window shown and minimised; a line splits the total by process as measure.mjs does, and names
// the page's running CSS animations. IDLE_STALL=1 stops the server (SIGSTOP) instead of ending
// it, so requests hang until their time limits rather than being refused. IDLE_DESKTOP=1 runs it
// on a fuller desktop (openbox, a tray, a compositing manager) and adds a sample with the window
// hidden in the tray. The player's presses are pointer presses (through the debugging port's
// input), as the real window gets them. Prints figures; asserts nothing. Run by run.sh under
// Xvfb with IDLE_OFFLINE_SPELL=1.
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import {
  attach,
  mainWindow,
  makeSession,
  requestClose,
  secondStart,
  startCompositor,
  startLauncher,
  startTrayHost,
  startWindowManager,
  waitFor,
} from "../../e2e/lib/launcher.mjs";
import { readyGame, treeTicks } from "./game-and-processes.mjs";

const sampleMs = Number(process.env.IDLE_BENCH_MS ?? 20000);
const settleMs = Number(process.env.IDLE_SETTLE_MS ?? 5000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));



async function sample(label, root, page) {
  const before = treeTicks(root);
  await sleep(sampleMs);
  const after = treeTicks(root);
  const parts = [];
  let total = 0;
  for (const [pid, { role, ticks }] of after) {
    const used = ticks - (before.get(pid)?.ticks ?? 0);
    total += used;
    if (used > 0) parts.push(`${role}[${pid}] ${((used / 100 / (sampleMs / 1000)) * 100).toFixed(2)}`);
  }
  const animations = await page
    .evaluate(() => document.getAnimations().filter((a) => a.playState === "running").map((a) => a.animationName ?? "?").join(" "))
    .catch(() => "?");
  const percent = ((total / 100 / (sampleMs / 1000)) * 100).toFixed(2);
  console.log(`${label.padEnd(28)} ${percent.padStart(6)} % of one core (${parts.join(", ")}); animations: ${animations || "none"}`);
}

async function freePort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

// A ready game on a download folder that a local HTTP server serves.
const session = makeSession();
readyGame(session);
const folder = JSON.parse(readFileSync(session.config, "utf8")).cdn[0];
const port = await freePort();
const serve = () => spawn("python3", ["-m", "http.server", String(port), "--bind", "127.0.0.1", "--directory", folder], { stdio: "ignore" });
let server = serve();
const config = JSON.parse(readFileSync(session.config, "utf8"));
config.cdn = [`http://127.0.0.1:${port}`];
writeFileSync(session.config, JSON.stringify(config));
await waitFor("the download server", () => fetch(`http://127.0.0.1:${port}/`).then(() => true, () => false), 20000);

const desktop = process.env.IDLE_DESKTOP === "1";
const tray = desktop ? await startTrayHost() : null;
const windowManager = desktop ? await startWindowManager(join(session.root, "wm-home"), "openbox") : null;
const compositor = desktop ? startCompositor() : null;
const launcher = await startLauncher(session);
let browser;
try {
  const attached = await attach(launcher);
  browser = attached.browser;
  const { page } = attached;
  const root = launcher.child.pid;
  // The player presses with the pointer (a press makes the page's audio context), not through
  // the element's click().
  const press = async (handle) => {
    const element = handle.asElement();
    if (element) await element.click();
    else console.log("nothing to press");
  };
  const click = async (text) => press(await page.evaluateHandle((t) => [...document.querySelectorAll("button")].filter((b) => b.textContent.includes(t)).at(-1) ?? null, text));
  const clickSelector = async (selector) => press(await page.evaluateHandle((q) => document.querySelector(q), selector));
  const banner = () => page.evaluate(() => document.querySelector(".tv-banner")?.textContent ?? null);
  await waitFor("the home page offering Play", () => page.evaluate(() => document.querySelector('[data-page="home"] .tv-action')?.textContent?.includes("Play") === true), 60000);
  console.log(`sampling ${sampleMs / 1000} s each, after ${settleMs / 1000} s to settle; per cent of one core`);
  const phase = async (name) => {
    await sleep(settleMs);
    await sample(`${name}, shown`, root, page);
    await page.evaluate(() => window.__TARVO_IPC__.invoke("win_minimize", {}));
    await sleep(settleMs);
    await sample(`${name}, minimised`, root, page);
    // A second start brings the window back, as the player's would.
    await secondStart(session);
    await waitFor("the page shown again", () => page.evaluate(() => document.visibilityState === "visible"), 20000);
    await sleep(settleMs);
    await sample(`${name}, shown again`, root, page);
    if (!desktop) return;
    const shown = await mainWindow();
    await requestClose(shown.id, async () => !(await mainWindow())?.mapped);
    await sleep(settleMs);
    await sample(`${name}, in the tray`, root, page);
    await secondStart(session);
    await waitFor("the page shown again", () => page.evaluate(() => document.visibilityState === "visible"), 20000);
  };
  await phase("before the spell");

  if (process.env.IDLE_STALL) server.kill("SIGSTOP"); else server.kill();
  await clickSelector(".tv-qa-tab");
  await sleep(500);
  await click("Check now");
  await waitFor("the offline banner", async () => (await banner())?.includes("Can’t reach") === true, 120000).catch(async () => console.log("no banner; buttons:", await page.evaluate(() => [...document.querySelectorAll("button")].map((b) => b.textContent).join(" | "))));
  await sleep(30000); // two retries of the page
  if (process.env.IDLE_STALL) server.kill("SIGCONT"); else server = serve();
  await waitFor("the download server back", () => fetch(`http://127.0.0.1:${port}/`).then(() => true, () => false), 20000);
  await click("Retry now");
  await waitFor("the banner gone", async () => (await banner()) === null, 60000);
  await clickSelector(".tv-qa-tab.on");
  await phase("after the spell");
} catch (error) {
  console.error(`${error.message}\nlauncher output:\n${launcher.output()}`);
  process.exitCode = 1;
} finally {
  browser?.disconnect();
  server.kill();
  await launcher.stop();
  await compositor?.stop();
  await windowManager?.stop();
  await tray?.stop();
  session.cleanup();
}
