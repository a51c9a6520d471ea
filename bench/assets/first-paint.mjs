// Start of TarvoLauncher to the first paint of its main page, served from the embedded asset
// table: cold (each run a new data folder, so a new web profile and cache) and warm (one data
// folder, started once beforehand), five runs each. Prints figures; asserts nothing. Run by
// run.sh under Xvfb.
import { attach, makeSession, startLauncher, waitFor } from "../../e2e/lib/launcher.mjs";

const runs = Number(process.env.TARVO_BENCH_RUNS ?? 5);

async function firstPaint(session) {
  const started = Date.now();
  const launcher = await startLauncher(session);
  try {
    const { browser, page } = await attach(launcher);
    const painted = await waitFor("first paint", () =>
      page.evaluate(() => {
        const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-paint");
        return paint ? performance.timeOrigin + paint.startTime : undefined;
      }),
    );
    browser.disconnect();
    return painted - started;
  } finally {
    await launcher.stop();
  }
}

function report(label, times) {
  const sorted = [...times].sort((a, b) => a - b);
  const list = times.map((t) => Math.round(t)).join(", ");
  console.log(`${label.padEnd(5)} start to first paint: median ${Math.round(sorted[sorted.length >> 1])} ms (runs: ${list} ms)`);
}

const cold = [];
for (let i = 0; i < runs; ++i) {
  const session = makeSession();
  try {
    cold.push(await firstPaint(session));
  } finally {
    session.cleanup();
  }
}
report("cold", cold);

const session = makeSession();
try {
  await firstPaint(session);
  const warm = [];
  for (let i = 0; i < runs; ++i) warm.push(await firstPaint(session));
  report("warm", warm);
} finally {
  session.cleanup();
}
