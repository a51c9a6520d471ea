// The main page's effects in Debian's Chromium against the fake back-end: sparkles behind the
// home page and the confetti burst when an install finishes, both letting the pointer through,
// and neither drawing when reduced motion is asked for.
import { describe, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { openPage, screenshot } from "./harness/browser";
import { useSite } from "./harness/site";

const site = useSite();

// How many pixels of a canvas are not fully transparent.
function inked(page: Page, selector: string): Promise<number> {
  return page.$eval(selector, (el) => {
    const canvas = el as HTMLCanvasElement;
    if (!canvas.width || !canvas.height) return 0;
    const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
    let n = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) n++;
    return n;
  });
}

async function home(reducedMotion: boolean) {
  const page = await openPage(site.browser, `${site.server.origin}/index.html`, { reducedMotion });
  await page.waitForSelector(".tv-ambient");
  return page;
}

describe("main page effects", () => {
  it("sparkles rise behind the home page and confetti bursts when an install finishes", async () => {
    const page = await home(false);
    await page.waitForFunction(() => {
      const c = document.querySelector(".tv-ambient") as HTMLCanvasElement;
      return c.width > 0 && c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0);
    });
    const styles = await page.evaluate(() =>
      [".tv-ambient", ".tv-confetti"].map((s) => {
        const cs = getComputedStyle(document.querySelector(s)!);
        return [cs.pointerEvents, cs.position, cs.zIndex, cs.willChange];
      }),
    );
    // The sparkles are a layer of their own, so their frames do not repaint the page.
    expect(styles).toEqual([
      ["none", "absolute", "auto", "transform"],
      ["none", "fixed", "42", "auto"],
    ]);
    await screenshot(page, "effects", "sparkles");
    expect(await inked(page, ".tv-confetti")).toBe(0);
    await page.evaluate(() => window.__TARVO_FAKE__.emit("job-finished", { gameId: "other", kind: "install" }));
    await page.evaluate(() => window.__TARVO_FAKE__.emit("job-finished", { gameId: "city", kind: "repair" }));
    await new Promise((r) => setTimeout(r, 300));
    expect(await inked(page, ".tv-confetti")).toBe(0);
    await page.evaluate(() => window.__TARVO_FAKE__.emit("job-finished", { gameId: "city", kind: "install" }));
    await new Promise((r) => setTimeout(r, 700));
    expect(await inked(page, ".tv-confetti")).toBeGreaterThan(0);
    await screenshot(page, "effects", "confetti-mid");
    // A click goes through the confetti to the button below.
    await page.click(".tv-home-top .tv-seg button:last-child");
    await page.waitForSelector("[data-page=updates]");
    await page.waitForFunction(
      () => {
        const c = document.querySelector(".tv-confetti") as HTMLCanvasElement;
        return !c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0);
      },
      { timeout: 6000 },
    );
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("draws neither with reduced motion", async () => {
    const page = await home(true);
    await page.evaluate(() => window.__TARVO_FAKE__.emit("job-finished", { gameId: "city", kind: "update" }));
    await new Promise((r) => setTimeout(r, 500));
    expect([await inked(page, ".tv-ambient"), await inked(page, ".tv-confetti")]).toEqual([0, 0]);
    await page.close();
  });
});
