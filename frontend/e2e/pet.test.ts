// The pet page in Debian's Chromium against the fake back-end, with its random source, clock and
// animation frames replaced from an init script so every picture is the same: the commands it
// sends, what it does while hidden, and screenshots of its moods and bubbles.
import { describe, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { openPage, screenshot } from "./harness/browser";
import { useSite } from "./harness/site";

const site = useSite();

interface PetProbe {
  mood: string;
  asleep: boolean;
  bubble: string | null;
  bubbleDot: string | null;
  particles: string[];
}

declare global {
  interface Window {
    __petFrames: { step(n: number, ms?: number): void; pending(): number };
    // The test build's view of what the pet shows.
    __TARVO_PET__: { probe(): PetProbe };
  }
}

// Runs in the page before its scripts: a seeded Math.random, a clock that moves only with the
// frames, and animation frames that run only when the test steps them.
function controlTime() {
  let a = 12345;
  Math.random = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  let now = 1000;
  performance.now = () => now;
  const queue = new Map<number, FrameRequestCallback>();
  let next = 0;
  window.requestAnimationFrame = (cb) => {
    queue.set(++next, cb);
    return next;
  };
  window.cancelAnimationFrame = (id) => void queue.delete(id);
  window.__petFrames = {
    step(n, ms = 1000 / 60) {
      for (let i = 0; i < n; i++) {
        now += ms;
        const due = Array.from(queue.values());
        queue.clear();
        for (const cb of due) cb(now);
      }
    },
    pending: () => queue.size,
  };
}

const width = 420;
const height = 190;

async function openPet(): Promise<Page & { errors: string[] }> {
  const page = await openPage(site.browser, `${site.server.origin}/pet.html`, {
    prepare: controlTime,
    viewport: { width, height },
    reducedMotion: false,
  });
  // The start-up ends with the loop's first frame request.
  await page.waitForFunction(() => window.__petFrames.pending() > 0);
  return page;
}

const step = (page: Page, n: number) => page.evaluate((count) => window.__petFrames.step(count), n);
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate((e, p) => window.__TARVO_FAKE__.emit(e, p), event, payload as never);
const calls = (page: Page, cmd: string) =>
  page.evaluate(
    (name) => window.__TARVO_FAKE__.calls().filter((c: { cmd: string }) => c.cmd === name).map((c: { args: unknown }) => c.args),
    cmd,
  ) as Promise<Record<string, number | boolean>[]>;
const shot = (page: Page, name: string) => screenshot(page, "pet", name, true);
const probe = (page: Page) => page.evaluate(() => window.__TARVO_PET__.probe());

// The last hit box sent, as page pixels.
async function box(page: Page) {
  const sent = await calls(page, "pet_hitbox");
  return sent.at(-1) as { x: number; y: number; w: number; h: number };
}

describe("pet page", () => {
  it("falls in, greets, and reports its hit box only when the rounded box changes", async () => {
    const page = await openPet();
    await step(page, 6);
    await shot(page, "falling-in");
    await step(page, 40);
    await shot(page, "greeting");
    const sent = await calls(page, "pet_hitbox");
    const keys = sent.map((b) => [b.x, b.y, b.w, b.h].map((v) => Math.round(v as number)).join(","));
    expect(keys.length).toBeGreaterThan(1);
    for (let i = 1; i < keys.length; i++) expect(keys[i]).not.toBe(keys[i - 1]);
    await step(page, 240);
    await shot(page, "idle");
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("sends pet_dragging true on a press and false on the release, and can be carried", async () => {
    const page = await openPet();
    await step(page, 120);
    const b = await box(page);
    const cx = b.x + b.w / 2;
    const cy = b.y + b.h / 2;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    expect((await calls(page, "pet_dragging")).map((a) => a.on)).toEqual([true]);
    for (let i = 1; i <= 5; i++) {
      await page.mouse.move(cx - 8 * i, cy - 6 * i);
      await step(page, 2);
    }
    await shot(page, "carried");
    await page.mouse.up();
    expect((await calls(page, "pet_dragging")).map((a) => a.on)).toEqual([true, false]);
    await page.close();
  });

  it("shows the job's progress and reacts to the game", async () => {
    const page = await openPet();
    await step(page, 200);
    const progress = (kind: string, phase: string, percent: number) => ({
      id: "city",
      state: { kind, job: "update", progress: { phase, percent, doneBytes: 1, totalBytes: 2, bytesPerSecond: 0, etaSeconds: null } },
    });
    await emit(page, "game-changed", progress("paused", "downloading", 37.6));
    await step(page, 120);
    await shot(page, "progress-paused");
    expect(await probe(page)).toMatchObject({ bubble: "37%", bubbleDot: "#9A90A6", asleep: false });
    await emit(page, "game-changed", progress("working", "verifying", 82.2));
    await step(page, 20);
    await shot(page, "progress-verifying");
    expect(await probe(page)).toMatchObject({ bubble: "82%", bubbleDot: "#5DDDA8" });
    await emit(page, "game-progress", { gameId: "city", progress: progress("working", "verifying", 91.4).state.progress });
    await step(page, 20);
    expect(await probe(page)).toMatchObject({ bubble: "91%", bubbleDot: "#5DDDA8" });
    await emit(page, "job-finished", { gameId: "city", kind: "update" });
    await emit(page, "game-changed", { id: "city", state: { kind: "ready", installedVersion: "1.4.3" } });
    await step(page, 24);
    await shot(page, "celebrate");
    const celebrating = await probe(page);
    expect(celebrating).toMatchObject({ mood: "happy", bubble: "Yay!" });
    expect(celebrating.particles).toContain("confetti");
    await step(page, 400);
    expect(await probe(page)).toMatchObject({ bubble: null });
    await emit(page, "job-finished", { gameId: "city", kind: "repair" });
    await step(page, 14);
    await shot(page, "repair-all-good");
    expect(await probe(page)).toMatchObject({ mood: "happy", bubble: "All good!" });
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("gets dizzy when the window shakes and sleeps while the game runs", async () => {
    const page = await openPet();
    await step(page, 200);
    expect(await probe(page)).toMatchObject({ mood: "normal", asleep: false });
    for (const dx of [300, -300, 300]) await emit(page, "pet:moved", [dx, 0]);
    await step(page, 20);
    await shot(page, "dizzy");
    expect(await probe(page)).toMatchObject({ mood: "dizzy", asleep: false });
    await step(page, 200);
    await emit(page, "game-changed", { id: "city", state: { kind: "playing", startedAt: "2026-12-13T12:00:00Z" } });
    await step(page, 300);
    await shot(page, "asleep");
    expect(await probe(page)).toMatchObject({ mood: "sleep", asleep: true, bubble: null });
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("shrinks inside the window and keeps its bubble inside the view", async () => {
    const page = await openPet();
    await step(page, 200);
    await emit(page, "pet:layout", { width, height, ground: 160, inside: true });
    await step(page, 30);
    await shot(page, "inside-small");
    await emit(page, "pet:layout", { width, height, ground: 160, inside: false });
    // Carry it to the left edge slowly, so the release throws nothing.
    const b = await box(page);
    await page.mouse.move(b.x + b.w / 2, b.y + b.h / 2);
    await page.mouse.down();
    for (let x = b.x + b.w / 2; x > 0; x -= 20) {
      await page.mouse.move(Math.max(0, x), b.y + b.h / 2);
      await step(page, 4);
    }
    await step(page, 20);
    await page.mouse.up();
    await emit(page, "game-changed", { id: "city", state: { kind: "error", message: "Something broke." } });
    // Six processed frames of a pet that is still active (every third animation frame).
    await step(page, 18);
    await shot(page, "bubble-at-edge");
    // The bubble's left end stays 4 px inside the view.
    const left = await page.evaluate(() => {
      const canvas = document.getElementById("pet") as HTMLCanvasElement;
      const data = canvas.getContext("2d")!.getImageData(0, 0, 12, canvas.height).data;
      const opaque: number[] = [];
      for (let i = 3; i < data.length; i += 4) if (data[i] > 200) opaque.push(((i - 3) / 4) % 12);
      return Math.min(...opaque);
    });
    expect(left).toBeGreaterThanOrEqual(3);
    await page.close();
  });

  it("requests no frame and keeps a clear canvas while hidden", async () => {
    const page = await openPet();
    await step(page, 60);
    await emit(page, "pet:visible", false);
    const hidden = await page.evaluate(() => {
      window.__petFrames.step(10);
      const canvas = document.getElementById("pet") as HTMLCanvasElement;
      const pixels = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
      return { pending: window.__petFrames.pending(), clear: pixels.every((v) => v === 0) };
    });
    expect(hidden).toEqual({ pending: 0, clear: true });
    await emit(page, "pet:visible", true);
    expect(await page.evaluate(() => window.__petFrames.pending())).toBe(1);
    await page.close();
  });
});
