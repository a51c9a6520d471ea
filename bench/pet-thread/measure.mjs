// Processor time of the launcher's pet thread (tarvo-pet), per minute, with the pet shown and
// the cursor still, and while the cursor moves over the screen. Prints figures; asserts
// nothing. Run by run.sh under Xvfb.
import { execFile } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { promisify } from "node:util";
import { attach, makeSession, startCompositor, startLauncher, waitFor } from "../../e2e/lib/launcher.mjs";

const run = promisify(execFile);
const ticksPerSecond = 100; // USER_HZ on Linux
const sampleMs = Number(process.env.PET_BENCH_MS ?? 20000);

function petTask(pid) {
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      if (readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim() === "tarvo-pet") return tid;
    } catch {
      // the thread ended meanwhile
    }
  }
  return undefined;
}

// User plus system time of one thread, in seconds.
function cpuSeconds(pid, tid) {
  const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}

async function measure(pid, tid, label, during) {
  const before = cpuSeconds(pid, tid);
  const started = Date.now();
  await during(started + sampleMs);
  const elapsed = (Date.now() - started) / 1000;
  const used = cpuSeconds(pid, tid) - before;
  console.log(`${label.padEnd(14)} pet thread: ${((used / elapsed) * 60 * 1000).toFixed(0)} ms of processor time per minute (${used.toFixed(2)} s over ${elapsed.toFixed(1)} s)`);
}

const session = makeSession();
// The pet window is shown only where a compositing manager runs.
const compositor = startCompositor();
const launcher = await startLauncher(session);
try {
  const { browser, page } = await attach(launcher, "app://localhost/pet.html");
  await waitFor("a visible pet page", async () => (await page.evaluate(() => document.visibilityState)) === "visible");
  const pid = launcher.child.pid;
  const tid = await waitFor("the pet thread", () => petTask(pid));
  await run("xdotool", ["mousemove", "800", "60"]);
  await measure(pid, tid, "cursor still", (end) => new Promise((r) => setTimeout(r, end - Date.now())));
  await measure(pid, tid, "cursor moving", async (end) => {
    for (let i = 0; Date.now() < end; i++) {
      await run("xdotool", ["mousemove", String(200 + ((i * 7) % 1200)), String(20 + ((i * 3) % 160))]);
      await new Promise((r) => setTimeout(r, 20));
    }
  });
  browser.disconnect();
} finally {
  await launcher.stop();
  await compositor.stop();
  session.cleanup();
}
