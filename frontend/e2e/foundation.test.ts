// The built pages in Debian's Chromium against the fake back-end: both load under the
// launcher's policy, the main page boots to the version from the start-up record, the pet page
// shows its canvas see-through around the character, and the faces a player's name may need are there.
import { describe, expect, it } from "vitest";
import { openPage, screenshot } from "./harness/browser";
import { useSite } from "./harness/site";

const site = useSite();

describe("pages on the fake back-end", () => {
  it("main page shows the wordmark and the game from bootstrap", async () => {
    const page = await openPage(site.browser, `${site.server.origin}/index.html`);
    await page.waitForFunction(() => document.querySelector(".tv-hero h1")?.textContent === "Tarvo City");
    expect(await page.$eval(".tv-wordmark", (e) => e.textContent)).toBe("Tarvo");
    expect(await page.evaluate(() => window.__TARVO_FAKE__.calls().map((c: { cmd: string }) => c.cmd))).toContain("bootstrap");
    expect(await page.evaluate(() => (document.querySelector("img") as HTMLImageElement).naturalWidth)).toBe(256);
    expect(page.errors).toEqual([]);
    await screenshot(page, "foundation", "fake-backend-main");
    await page.close();
  });

  it("main page shows the back-end's sentence when bootstrap fails", async () => {
    const page = await openPage(site.browser, `${site.server.origin}/index.html`, {
      prepare: () => window.__TARVO_FAKE__.reject("bootstrap", "The launcher could not start."),
    });
    await page.waitForFunction(() => document.querySelector(".tv-offline-body")?.textContent === "The launcher could not start.");
    await page.close();
  });

  it("pet page keeps its canvas transparent around the character and asks for the start-up record", async () => {
    const page = await openPage(site.browser, `${site.server.origin}/pet.html`);
    await page.waitForFunction(() => window.__TARVO_FAKE__.calls().length > 0);
    const look = await page.evaluate(() => {
      const canvas = document.getElementById("pet") as HTMLCanvasElement;
      const body = getComputedStyle(document.body);
      // The character stands at the right; the left of the view stays see-through.
      const pixels = canvas.getContext("2d")!.getImageData(0, 0, 200, canvas.height).data;
      return {
        size: [canvas.width, canvas.height],
        clear: pixels.every((v) => v === 0),
        background: body.backgroundColor,
        overflow: body.overflow,
        margin: body.margin,
        display: getComputedStyle(canvas).display,
        react: "React" in window || !!document.querySelector("[data-reactroot]"),
      };
    });
    expect(look).toEqual({ size: [1100, 700], clear: true, background: "rgba(0, 0, 0, 0)", overflow: "hidden", margin: "0px", display: "block", react: false });
    await screenshot(page, "foundation", "fake-backend-pet", true);
    await page.close();
  });

  it('shows "ł" in "Baloo 2" 700 and Figtree 500 from their latin-ext faces', async () => {
    const page = await openPage(site.browser, `${site.server.origin}/index.html`);
    const result = await page.evaluate(async () => {
      const faces = ['700 20px "Baloo 2"', "500 20px Figtree"];
      const out: Record<string, boolean> = {};
      for (const font of faces) {
        await document.fonts.load(font, "ł");
        out[font] = document.fonts.check(font, "ł");
      }
      const loaded = Array.from(document.fonts)
        .filter((f) => f.status === "loaded")
        .map((f) => `${f.family.replace(/"/g, "")} ${f.weight}`);
      return { out, loaded };
    });
    expect(result.out).toEqual({ '700 20px "Baloo 2"': true, "500 20px Figtree": true });
    // Both subsets of each weight arrived: latin alone has no ł.
    expect(result.loaded.filter((f) => f === "Baloo 2 700")).toHaveLength(2);
    expect(result.loaded.filter((f) => f === "Figtree 500")).toHaveLength(2);
    await page.evaluate(() => {
      document.body.innerHTML =
        '<div style="padding:40px;font:700 56px \'Baloo 2\'">Łódź łąka ł</div><div style="padding:0 40px;font:500 40px Figtree">Łódź łąka ł</div>';
    });
    await page.evaluate(() => Promise.all([document.fonts.load('700 56px "Baloo 2"', "ł"), document.fonts.load("500 40px Figtree", "ł")]));
    await screenshot(page, "foundation", "fonts-latin-ext");
    await page.close();
  });
});
