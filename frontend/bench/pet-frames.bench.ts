// Frame figures of the pet page and the main page's sparkles in Debian's Chromium (and in the real
// launcher when it serves this build): processed frames a second and script time per processed
// frame while active, idle and asleep; sparkle frames a second; particles during a celebration.
// Prints only; nothing is asserted on time. Run with `npm run bench`.
import { afterAll, beforeAll, it } from "vitest";
import type { Browser, CDPSession, Page } from "puppeteer-core";
import { launchChromium, openPage } from "../e2e/harness/browser";
import { startServer, type StaticServer } from "../e2e/harness/server";
import { launcherAvailable, startLauncher, type RunningLauncher } from "../e2e/harness/launcher";

let browser: Browser;
let server: StaticServer;

beforeAll(async () => {
  server = await startServer();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

declare global {
  interface Window {
    __bench: { frames: number; clears: Record<string, number>; saves: number; maxSaves: number };
  }
}

// Counts animation frames, clears per canvas (one per drawn frame) and the most `save` calls
// between two clears of the pet canvas (the character takes 3, a bubble 2, each particle 1).
function counters() {
  const b = { frames: 0, clears: {} as Record<string, number>, saves: 0, maxSaves: 0 };
  window.__bench = b;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => (b.frames++, cb(t)));
  const proto = CanvasRenderingContext2D.prototype;
  const clear = proto.clearRect;
  proto.clearRect = function (this: CanvasRenderingContext2D, ...args: [number, number, number, number]) {
    const key = this.canvas.id || this.canvas.className;
    b.clears[key] = (b.clears[key] ?? 0) + 1;
    if (key === "pet") {
      b.maxSaves = Math.max(b.maxSaves, b.saves);
      b.saves = 0;
    }
    return clear.apply(this, args);
  };
  const save = proto.save;
  proto.save = function (this: CanvasRenderingContext2D) {
    if (this.canvas.id === "pet") b.saves++;
    return save.call(this);
  };
}

async function scriptSeconds(cdp: CDPSession): Promise<number> {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "ScriptDuration")?.value ?? 0;
}

async function measure(page: Page, cdp: CDPSession, label: string, seconds: number, during?: () => Promise<void>) {
  const before = await page.evaluate(() => ({ frames: window.__bench.frames, pet: window.__bench.clears.pet ?? 0 }));
  await page.evaluate(() => (window.__bench.maxSaves = 0));
  const script0 = await scriptSeconds(cdp);
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    await during?.();
    await new Promise((r) => setTimeout(r, 250));
  }
  const script1 = await scriptSeconds(cdp);
  const after = await page.evaluate(() => ({ frames: window.__bench.frames, pet: window.__bench.clears.pet ?? 0, maxSaves: window.__bench.maxSaves }));
  const frames = after.frames - before.frames;
  const processed = after.pet - before.pet;
  console.log(
    `${label}: animation frames ${(frames / seconds).toFixed(1)}/s, processed ${(processed / seconds).toFixed(1)}/s ` +
      `(1 in ${(frames / Math.max(1, processed)).toFixed(2)}), script ${((1000 * (script1 - script0)) / Math.max(1, processed)).toFixed(3)} ms per processed frame` +
      (label.startsWith("celebrating") ? `, at most ${after.maxSaves - 5} particles in a frame` : ""),
  );
}

async function petFigures(page: Page, where: string, gameId: string) {
  const cdp = await page.createCDPSession();
  await cdp.send("Performance.enable");
  // The fake back-end's events (absent in the launcher, where this does nothing).
  const emit = (event: string, payload: unknown) =>
    page.evaluate((e, p) => (window as { __TARVO_FAKE__?: { emit(e: string, p: unknown): void } }).__TARVO_FAKE__?.emit(e, p), event, payload as never);
  await new Promise((r) => setTimeout(r, 2000));
  let last = 0;
  await measure(page, cdp, `celebrating (${where})`, 4, async () => {
    if (Date.now() - last > 1500) {
      last = Date.now();
      await emit("job-finished", { gameId, kind: "install" });
    }
  });
  await new Promise((r) => setTimeout(r, 3000));
  await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
  await measure(page, cdp, `idle (${where}, reduced motion read at load)`, 4);
  await emit("game-changed", { id: gameId, state: { kind: "playing", pid: 1, since: 0 } });
  await new Promise((r) => setTimeout(r, 2000));
  await measure(page, cdp, `asleep (${where})`, 4);
}

it("pet page and sparkles in Chromium", async () => {
  const pet = await openPage(browser, `${server.origin}/pet.html`, { prepare: counters, reducedMotion: false, viewport: { width: 1100, height: 190 } });
  await petFigures(pet, "Chromium", "city");
  await pet.close();
  const idle = await openPage(browser, `${server.origin}/pet.html`, { prepare: counters, reducedMotion: true, viewport: { width: 1100, height: 190 } });
  const cdp = await idle.createCDPSession();
  await cdp.send("Performance.enable");
  await new Promise((r) => setTimeout(r, 3000));
  await measure(idle, cdp, "idle (Chromium, reduced motion)", 4);
  await idle.close();

  const main = await openPage(browser, `${server.origin}/index.html`, { prepare: counters, reducedMotion: false });
  await main.waitForSelector(".tv-ambient");
  // The sparkles rest in a window nobody uses: the player's pointer moves over the page.
  await main.mouse.move(600, 300);
  await new Promise((r) => setTimeout(r, 1000));
  const a = await main.evaluate(() => window.__bench.clears["tv-ambient"] ?? 0);
  await new Promise((r) => setTimeout(r, 4000));
  const b = await main.evaluate(() => window.__bench.clears["tv-ambient"] ?? 0);
  console.log(`sparkles (Chromium): ${((b - a) / 4).toFixed(1)} drawn frames/s`);
  await main.close();
}, 120_000);

it.skipIf(!launcherAvailable)("pet page in the real launcher", async () => {
  let launcher: RunningLauncher | undefined;
  try {
    // With a compositor, without which the pet window is not shown and its page draws nothing.
    launcher = await startLauncher({ demo: true, settings: { setupDone: true }, compositor: true });
    const page = await launcher.page("app://localhost/pet.html", 30_000);
    await page.evaluateOnNewDocument(counters);
    await page.reload();
    // Events come from the launcher itself here: the figures are for whatever the pet is doing.
    await petFigures(page, "launcher", "mirandel");
  } finally {
    await launcher?.stop();
  }
}, 180_000);
