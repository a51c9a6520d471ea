// The patch notes page in Debian's Chromium against the fake back-end: the list and article, the
// empty and failed first loads, and every markdown block kind, with a picture of each in
// e2e/artifacts/notes/.
import { describe, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { readdirSync } from "node:fs";
import { openPage, screenshot, type OpenOptions } from "./harness/browser";
import { distDir } from "./harness/paths";
import { defaultFixtures, type Fixtures } from "./fake";
import { useSite } from "./harness/site";

const site = useSite();

type Call = { cmd: string; args: Record<string, unknown> };

// A channel's history as the signed document lists it, newest first; b-0412 is installed.
const history = [
  {
    buildId: "b-0420",
    version: "1.4.3",
    title: "Lantern festival",
    date: "2026-12-12T09:00:00Z",
    required: true,
    markdown:
      "## Festival streets\nLanterns light up **every district** after dark, and the *night market* stays open later.\n\n### Fixes\n- Cafés keep their tables after a reload\n- The tram no longer stops between stations\n\n> **Heads up**\n> Saves made during the festival carry over. [Read more](https://tarvo.example/festival)",
  },
  {
    buildId: "b-0412",
    version: "1.4.2",
    title: "Snow days",
    date: "2026-12-01T09:00:00Z",
    required: true,
    markdown: "## New\n- Snow on the roofs",
  },
  { buildId: "b-0398", version: "1.3.9", title: "Cafés", date: "2026-11-02T09:00:00Z", required: false, markdown: "" },
];

async function openNotes(change: (f: Fixtures) => void, options: OpenOptions = {}) {
  const f = defaultFixtures();
  change(f);
  const page = await openPage(site.browser, `${site.server.origin}/index.html`, { fake: f, ...options });
  await page.waitForSelector("[data-page=home] .tv-action");
  await page.click(".tv-home-top .tv-seg button:last-child");
  await page.waitForSelector("[data-page=updates]");
  return page;
}

const withHistory = (entries: unknown[]) => (f: Fixtures) => {
  (f.misc.history as { entries: unknown[] }).entries = entries;
};
const text = (page: Page, selector: string) => page.$eval(selector, (e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim());
const texts = (page: Page, selector: string) =>
  page.$$eval(selector, (list) => list.map((e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim()));
const openUrls = (page: Page) =>
  page.evaluate(() => window.__TARVO_FAKE__.calls().filter((c: Call) => c.cmd === "open_url").map((c: Call) => c.args.url));

describe("patch notes page", () => {
  it("lists the builds with their badges and shows the chosen one; every visit starts at the newest", async () => {
    const page = await openNotes(withHistory(history));
    await page.waitForSelector(".tv-updates-item");
    expect(await texts(page, ".tv-updates-item")).toEqual([
      "1.4.3 Dec 12, 2026 Lantern festival Required",
      "1.4.2 Dec 1, 2026 Snow days Required Installed",
      "1.3.9 Nov 2, 2026 Cafés",
    ]);
    expect(await text(page, ".tv-page-head .tv-version")).toBe("Installed 1.4.2 · Up to date");
    expect(await text(page, ".tv-article-meta")).toBe("Version 1.4.3 · Dec 12, 2026 Required");
    expect(await text(page, ".tv-article h1")).toBe("Lantern festival");
    await screenshot(page, "notes", "list-article");

    await page.click(".tv-updates-item:nth-child(3)");
    expect(await text(page, ".tv-updates-item[aria-current=true]")).toBe("1.3.9 Nov 2, 2026 Cafés");
    expect(await text(page, ".tv-article")).toBe("Version 1.3.9 · Nov 2, 2026 Cafés No details for this version.");
    // The article's text can be selected, the list's cannot.
    const select = (selector: string) => page.$eval(selector, (e) => getComputedStyle(e).userSelect);
    expect([await select(".tv-article"), await select(".tv-updates-list")]).toEqual(["text", "none"]);

    await page.click(".tv-page-head .tv-seg button:first-child");
    await page.waitForSelector("[data-page=home]");
    await page.click(".tv-home-top .tv-seg button:last-child");
    await page.waitForSelector("[data-page=updates] .tv-updates-item");
    expect(await text(page, ".tv-article h1")).toBe("Lantern festival");
    expect(page.errors).toEqual([]);
    await page.close();
  });

  it("an empty history says so", async () => {
    const page = await openNotes(withHistory([]));
    await page.waitForSelector(".tv-updates-note");
    expect(await texts(page, ".tv-updates-list > *")).toEqual(["No patch notes yet."]);
    expect(await page.$(".tv-article-col")).toBeNull();
    await screenshot(page, "notes", "empty");
    await page.close();
  });

  it("a failed first load shows the failure in coral under the empty list", async () => {
    const page = await openNotes(() => {}, {
      prepare: () => window.__TARVO_FAKE__.reject("get_history", "Can’t read the build history: the signature does not match"),
    });
    await page.waitForSelector(".tv-updates-note + .tv-updates-note");
    const notes = await page.$$eval(".tv-updates-note", (list) => list.map((e) => [e.textContent, getComputedStyle(e).color]));
    expect(notes).toEqual([
      ["No patch notes yet.", "rgb(154, 144, 166)"],
      ["Can’t read the build history: the signature does not match", "rgb(255, 123, 110)"],
    ]);
    await screenshot(page, "notes", "error");
    await page.close();
  });

  it("draws every block kind; only web links open and only web images load", async () => {
    const icon = readdirSync(`${distDir}/assets`).find((n) => n.startsWith("app-icon-") && n.endsWith(".png"))!;
    const markdown = [
      "## Headings and text",
      "A paragraph with **bold**, *italic* and a [web link](https://tarvo.example/notes) next to a [file link](file:///etc/passwd).",
      "### A small heading",
      "- First item",
      "* Second item with **bold**",
      `![A picture from the web](${site.server.origin}/assets/${icon})`,
      "![A picture from this PC](file:///home/player/shot.png)",
      "",
      "> **Before you update**",
      "> Close the game first.",
      "> Your saves stay where they are: [why](https://tarvo.example/saves).",
    ].join("\n");
    // Tall enough to show every block in one picture.
    const page = await openNotes(withHistory([{ ...history[0], markdown }]), { viewport: { width: 1100, height: 1240 } });
    await page.waitForSelector(".tv-md");
    expect(await page.$$eval(".tv-md > *", (list) => list.map((e) => e.tagName.toLowerCase()))).toEqual(["h2", "p", "h3", "ul", "figure", "figure", "div"]);
    const pictures = await page.$$eval(".tv-md figure > :first-child", (list) =>
      list.map((e) => {
        const r = e.getBoundingClientRect();
        return [e.tagName.toLowerCase(), e.getAttribute("role"), Math.round((r.width / r.height) * 7), getComputedStyle(e).backgroundImage.startsWith("radial-gradient")];
      }),
    );
    expect(pictures).toEqual([
      ["img", null, 16, false],
      ["div", "img", 16, true],
    ]);
    await page.waitForFunction(() => (document.querySelector(".tv-md img") as HTMLImageElement).naturalWidth > 0);
    await screenshot(page, "notes", "markdown-blocks");
    // In the usual window the article scrolls inside the page instead of running past its bottom.
    await page.setViewport({ width: 1100, height: 700 });
    const article = await page.$eval(".tv-article", (e) => [e.scrollHeight > e.clientHeight, e.getBoundingClientRect().bottom]);
    expect(article).toEqual([true, 700]);

    await page.evaluate(() => window.__TARVO_FAKE__.clearCalls());
    await page.$eval(".tv-md p a:last-of-type", (e) => (e as HTMLElement).click());
    await page.$eval(".tv-md p a:first-of-type", (e) => (e as HTMLElement).click());
    await page.$eval(".tv-callout a", (e) => (e as HTMLElement).click());
    await page.waitForFunction(() => window.__TARVO_FAKE__.calls().filter((c: Call) => c.cmd === "open_url").length === 2);
    expect(await openUrls(page)).toEqual(["https://tarvo.example/notes", "https://tarvo.example/saves"]);
    expect(page.url()).toBe(`${site.server.origin}/index.html`);
    expect(page.errors).toEqual([]);
    await page.close();
  });
});
