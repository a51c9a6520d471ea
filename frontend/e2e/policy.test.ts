// The launcher's content-security policy in Chromium, served as a header by the test server:
// what the pages may load and what they may not. Refusals are read from
// securitypolicyviolation events.
import { afterAll, beforeAll, expect, it } from "vitest";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser } from "puppeteer-core";
import { launchChromium, openPage } from "./harness/browser";
import { startServer, type StaticServer } from "./harness/server";
import { probe } from "./harness/policy-probe";
import { distDir } from "./harness/paths";

let browser: Browser;
let app: StaticServer;
let other: StaticServer; // another loopback origin

const pixel =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

function builtAsset(prefix: string, ext: string): string {
  const name = readdirSync(join(distDir, "assets")).find((f) => f.startsWith(prefix) && f.endsWith(ext));
  if (!name) throw new Error(`no ${prefix}*${ext} in the build`);
  return join(distDir, "assets", name);
}

beforeAll(async () => {
  app = await startServer();
  other = await startServer(null);
  const icon = readFileSync(builtAsset("app-icon-", ".png"));
  const font = readFileSync(builtAsset("figtree-latin-400-normal-", ".woff2"));
  const cors = { "Access-Control-Allow-Origin": "*" };
  other.routes.set("/pic.png", { type: "image/png", body: icon, headers: cors });
  other.routes.set("/font.woff2", { type: "font/woff2", body: font, headers: cors });
  other.routes.set("/data", { type: "text/plain", body: "hello", headers: cors });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await app?.close();
  await other?.close();
});

it("admits the application's own files, data: and 127.0.0.1 images; refuses everything else", async () => {
  const page = await openPage(browser, `${app.origin}/index.html`);
  const ownFont = `/assets/${builtAsset("figtree-latin-700-normal-", ".woff2").split("/").pop()}`;
  const ownImage = await page.$eval("img", (i) => new URL((i as HTMLImageElement).src).pathname);
  const results = await probe(page, [
    { name: "image over http from localhost", kind: "img", url: `http://localhost:${other.port}/pic.png` },
    { name: "image from 127.0.0.1, any port", kind: "img", url: `${other.origin}/pic.png` },
    { name: "data: image", kind: "img", url: pixel },
    { name: "own image", kind: "img", url: `${app.origin}${ownImage}` },
    { name: "font from another loopback origin", kind: "font", url: `${other.origin}/font.woff2` },
    { name: "own font", kind: "font", url: `${app.origin}${ownFont}` },
    { name: "fetch to another loopback origin", kind: "fetch", url: `${other.origin}/data` },
    { name: "fetch to itself", kind: "fetch", url: `${app.origin}/index.html` },
    { name: "inline script", kind: "inline-script", url: "" },
  ]);
  expect(results).toEqual([
    { name: "image over http from localhost", loaded: false, refusedBy: "img-src" },
    { name: "image from 127.0.0.1, any port", loaded: true, refusedBy: null },
    { name: "data: image", loaded: true, refusedBy: null },
    { name: "own image", loaded: true, refusedBy: null },
    { name: "font from another loopback origin", loaded: false, refusedBy: "font-src" },
    { name: "own font", loaded: true, refusedBy: null },
    { name: "fetch to another loopback origin", loaded: false, refusedBy: "connect-src" },
    { name: "fetch to itself", loaded: true, refusedBy: null },
    { name: "inline script", loaded: false, refusedBy: "script-src-elem" },
  ]);
  // Nothing of the refused reached the other server.
  expect(other.requests.filter((p) => p !== "/pic.png")).toEqual([]);
  await page.close();
});

it("applies the pet page's nonce-carrying style block and styles set by scripts", async () => {
  const page = await openPage(browser, `${app.origin}/pet.html`);
  const look = await page.evaluate(() => {
    const style = document.querySelector("style")!;
    const canvas = document.getElementById("pet")!;
    canvas.style.outline = "3px solid rgb(255, 0, 0)";
    return {
      nonce: style.nonce.length > 0 && !style.outerHTML.includes("__TARVO"),
      overflow: getComputedStyle(document.body).overflow,
      canvas: getComputedStyle(canvas).display,
      scripted: getComputedStyle(canvas).outlineColor,
    };
  });
  expect(look).toEqual({ nonce: true, overflow: "hidden", canvas: "block", scripted: "rgb(255, 0, 0)" });
  await page.close();
});
