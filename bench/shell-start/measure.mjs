// Start of TarvoLauncher to the first paint of its main page, cold (a new data folder) and warm
// (the same folder again), and the summed proportional set size of the launcher's processes
// once the page has painted. Prints figures; asserts nothing. Run by run.sh under Xvfb.
import { readFileSync, readdirSync } from "node:fs";
import { attach, makeSession, startLauncher, waitFor } from "../../e2e/lib/launcher.mjs";

function children(pid) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parent === pid) found.push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  return found;
}

function pssKib(pid) {
  let total = 0;
  const pending = [pid];
  while (pending.length > 0) {
    const next = pending.pop();
    try {
      const rollup = readFileSync(`/proc/${next}/smaps_rollup`, "utf8");
      total += Number(rollup.match(/^Pss:\s+(\d+) kB/m)[1]);
    } catch {
      continue;
    }
    pending.push(...children(next));
  }
  return total;
}

async function run(session, label) {
  const started = Date.now();
  const launcher = await startLauncher(session);
  const { browser, page } = await attach(launcher);
  const painted = await waitFor("first paint", () =>
    page.evaluate(() => {
      const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-paint");
      return paint ? performance.timeOrigin + paint.startTime : undefined;
    }),
  );
  await new Promise((r) => setTimeout(r, 1000));
  const pss = pssKib(launcher.child.pid);
  console.log(`${label.padEnd(5)} start to first paint: ${Math.round(painted - started)} ms; PSS of all processes: ${(pss / 1024).toFixed(1)} MiB`);
  browser.disconnect();
  await launcher.stop();
}

const session = makeSession();
try {
  await run(session, "cold");
  await run(session, "warm");
} finally {
  session.cleanup();
}
