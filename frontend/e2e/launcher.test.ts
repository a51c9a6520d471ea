// The pages in the real launcher (Qt WebEngine under Xvfb): both load from the embedded table
// under the launcher's policy, the bridge answers, and the policy refuses what it should.
import { afterAll, beforeAll, expect, it } from "vitest";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { screenshot } from "./harness/browser";
import { launcherAvailable, realProgramLimit, startLauncher, waitFor, type RunningLauncher } from "./harness/launcher";
import { startServer, type StaticServer } from "./harness/server";
import { probe } from "./harness/policy-probe";
import { distDir, policyFile } from "./harness/paths";

// What the page's `load` (installed by settle) gives for one of its own files.
interface Loaded {
  key: string;
  status: number;
  type: string | null;
  size: number;
  text: string;
}
declare function load(key: string): Promise<Loaded>;

let launcher: RunningLauncher;
let other: StaticServer;
let iconFile: string;

beforeAll(async () => {
  if (!launcherAvailable) return;
  other = await startServer(null);
  iconFile = readdirSync(join(distDir, "assets")).find((f) => f.startsWith("app-icon-"))!;
  other.routes.set("/pic.png", { type: "image/png", body: readFileSync(join(distDir, "assets", iconFile)) });
  other.routes.set("/font.woff2", { type: "font/woff2", body: Buffer.alloc(64), headers: { "Access-Control-Allow-Origin": "*" } });
  other.routes.set("/data", { type: "text/plain", body: "hello", headers: { "Access-Control-Allow-Origin": "*" } });
  // With a compositor, so that the pet window is shown and its page runs.
  launcher = await startLauncher({ compositor: true });
}, 300_000);

afterAll(async () => {
  await launcher?.stop();
  await other?.close();
});

async function settle(page: Page) {
  // Polled by a timer: animation frames can stall while the window is not being drawn.
  await page.waitForFunction(() => document.readyState === "complete", { polling: 100 });
  await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
  // Qt 6.4 keeps fetch() to http(s): the page reads its own files with XMLHttpRequest.
  await page.evaluate(() => {
    (window as unknown as { load: unknown }).load = (key: string) =>
      new Promise((resolve) => {
        const request = new XMLHttpRequest();
        request.open("GET", key);
        request.responseType = "arraybuffer";
        request.onload = () =>
          resolve({
            key,
            status: request.status,
            type: request.getResponseHeader("content-type"),
            size: (request.response as ArrayBuffer).byteLength,
            text: new TextDecoder().decode(request.response as ArrayBuffer),
          });
        request.onerror = () => resolve({ key, status: 0, type: null, size: 0, text: "" });
        request.send();
      });
  });
}

it.skipIf(!launcherAvailable)("main page loads from the table and its bridge answers", async () => {
  const page = await launcher.page("app://localhost/index.html");
  await settle(page);
  const answer = await page.evaluate(() =>
    window.__TARVO_IPC__!.invoke("bootstrap", {}).then(
      (value) => ({ ok: true, value: (value as { launcherVersion?: string }).launcherVersion }),
      (error) => ({ ok: false, value: String(error) }),
    ),
  );
  expect(answer).toEqual({ ok: true, value: "0.1.23" });
  // A fresh data folder: the first run opens the set-up wizard.
  await waitFor("the first-run wizard", () => page.$("[data-page=setup][data-mode=firstRun]").then((e) => !!e));
  const head = await page.evaluate(() => ({
    first: document.head.firstElementChild?.outerHTML ?? "",
    wordmark: document.querySelector(".tv-wordmark")?.textContent,
    icon: (document.querySelector("img") as HTMLImageElement).naturalWidth,
  }));
  expect(head.first).toMatch(/^<meta http-equiv="Content-Security-Policy" content="default-src 'self'; img-src/);
  expect(head.wordmark).toBe("Tarvo");
  expect(head.icon).toBe(256);
  // Qt 6.4 cannot answer with a status: a key outside the table is a failed load with no body.
  const missing = await page.evaluate(() => Promise.all(["/assets/nope.js", "/", "/index.html%20", "/assets/../pet.htm"].map((k) => load(k))));
  expect(missing.map((r) => [r.status, r.size])).toEqual([[0, 0], [0, 0], [0, 0], [0, 0]]);
  await screenshot(page, "foundation", "launcher-main");
});

it.skipIf(!launcherAvailable)("every kind of file comes with its content type; each page response has the policy first and its own nonce", async () => {
  const page = await launcher.page("app://localhost/index.html");
  await settle(page);
  const built = readdirSync(join(distDir, "assets"));
  const pick = (re: RegExp) => "/assets/" + built.find((f) => re.test(f))!;
  const keys = ["/index.html", pick(/^main-.*\.js$/), pick(/^main-.*\.css$/), pick(/\.woff2$/), pick(/\.woff$/), pick(/^app-icon-.*\.png$/)];
  const served = await page.evaluate((list: string[]) => Promise.all(list.map((key) => load(key))), keys);
  expect(served.map(({ key, status, type }) => ({ key, status, type }))).toEqual([
    { key: keys[0], status: 200, type: "text/html; charset=utf-8" },
    { key: keys[1], status: 200, type: "text/javascript; charset=utf-8" },
    { key: keys[2], status: 200, type: "text/css; charset=utf-8" },
    { key: keys[3], status: 200, type: "font/woff2" },
    { key: keys[4], status: 200, type: "font/woff" },
    { key: keys[5], status: 200, type: "image/png" },
  ]);
  for (const { key, size } of served.slice(1)) expect(size).toBe(readFileSync(join(distDir, key)).length);

  const pets = (await page.evaluate(() => Promise.all([load("/pet.html"), load("/pet.html")]))).map((r) => r.text);
  const policy = readFileSync(policyFile, "utf8").trim();
  const nonces = pets.map((html) => {
    expect(html).toContain(`<head><meta http-equiv="Content-Security-Policy" content="${policy}">`);
    expect(html).not.toContain("__TARVO_STYLE_NONCE__");
    return /<style nonce="([A-Za-z0-9+/=]+)">/.exec(html)?.[1];
  });
  expect(nonces[0]).toHaveLength(24);
  expect(nonces[1]).toHaveLength(24);
  expect(nonces[0]).not.toBe(nonces[1]);
  // The page script's faces: ł needs the latin-ext face of "Baloo 2" 700 and of Figtree 500.
  const faces = await page.evaluate(async () => {
    const out: Record<string, boolean> = {};
    for (const font of ['700 20px "Baloo 2"', "500 20px Figtree"]) {
      await document.fonts.load(font, "ł");
      out[font] = document.fonts.check(font, "ł");
    }
    return out;
  });
  expect(faces).toEqual({ '700 20px "Baloo 2"': true, "500 20px Figtree": true });
});

it.skipIf(!launcherAvailable)("pet page loads with its style block under a fresh nonce", async () => {
  // The shell makes the pet window only once the pet's placement exists; with the compositor
  // running it always does, so a pet page that never comes fails the test.
  const page = await launcher.page("app://localhost/pet.html");
  await settle(page);
  const look = await page.evaluate(() => {
    const style = document.querySelector("style")!;
    return {
      nonce: style.nonce.length >= 16 && !document.documentElement.outerHTML.includes("__TARVO"),
      overflow: getComputedStyle(document.body).overflow,
      canvas: getComputedStyle(document.getElementById("pet")!).display,
    };
  });
  expect(look).toEqual({ nonce: true, overflow: "hidden", canvas: "block" });
  await screenshot(page, "foundation", "launcher-pet", true);
});

it.skipIf(!launcherAvailable)("the policy refuses a localhost image, a foreign font and a fetch; admits data:, 127.0.0.1 and media images", async () => {
  const page = await launcher.page("app://localhost/index.html");
  // A cached image as the look refresh stores it: named by a digest of its bytes.
  const icon = readFileSync(join(distDir, "assets", iconFile));
  const media = join(launcher.dataDir, "media");
  mkdirSync(media, { recursive: true });
  const name = `${createHash("sha256").update(icon).digest("hex")}.png`;
  writeFileSync(join(media, name), icon);
  const results = await probe(page, [
    { name: "image over http from localhost", kind: "img", url: `http://localhost:${other.port}/pic.png` },
    { name: "image from 127.0.0.1, any port", kind: "img", url: `${other.origin}/pic.png` },
    { name: "data: image", kind: "img", url: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==" },
    { name: "font from another loopback origin", kind: "font", url: `${other.origin}/font.woff2` },
    { name: "fetch to another loopback origin", kind: "fetch", url: `${other.origin}/data` },
    { name: "media image", kind: "img", url: `tarvo-media://localhost/${name}` },
    { name: "media image not cached", kind: "img", url: `tarvo-media://localhost/${"0".repeat(64)}.png` },
  ]);
  expect(results).toEqual([
    { name: "image over http from localhost", loaded: false, refusedBy: "img-src" },
    { name: "image from 127.0.0.1, any port", loaded: true, refusedBy: null },
    { name: "data: image", loaded: true, refusedBy: null },
    { name: "font from another loopback origin", loaded: false, refusedBy: "font-src" },
    { name: "fetch to another loopback origin", loaded: false, refusedBy: "connect-src" },
    { name: "media image", loaded: true, refusedBy: null },
    { name: "media image not cached", loaded: false, refusedBy: null },
  ]);
});

// A script that asks for a new window: the shell's page settings refuse it before the engine
// makes one, so window.open returns null at once and the page and its bridge keep answering.
// Addresses for the player's browser go through open_url.
//
// "A script" means no click: the engine lets a page open a window for a few seconds after the
// player's last click, and it keeps its own copy of that click in the launcher's process, which
// hears of the click after the page and so can count it a little longer than the page's
// navigator.userActivation shows. The page must not have been clicked at all then: puppeteer's
// evaluate counts as a click, so the test reloads the page (a new document starts without one,
// in the page and in the engine) and drives the new one only through calls that are no click,
// until window.open has answered. (A window the engine makes anyway waits, in the page's
// renderer, for this debugging client, and the page waits inside window.open with it.)
it.skipIf(!launcherAvailable)("window.open from a script returns null and the page keeps answering; open_url reaches the desktop's opener", async () => {
  const page = await launcher.page("app://localhost/index.html");
  const session = await page.createCDPSession();
  const unclicked = async (expression: string) =>
    (await session.send("Runtime.evaluate", { expression, returnByValue: true, userGesture: false })).result.value as unknown;
  await page.reload({ waitUntil: "load" });
  await waitFor("the reloaded page and its bridge", async () => (await unclicked("document.readyState === 'complete' && !!window.__TARVO_IPC__")) === true);
  expect(await unclicked("navigator.userActivation.hasBeenActive")).toBe(false);
  const within = (work: Promise<unknown>, ms: number) =>
    Promise.race([work, new Promise((r) => setTimeout(() => r("no answer"), ms))]);
  const opened = await within(unclicked("window.open('https://tarvo.example/notes') === null"), realProgramLimit);
  expect(opened).toBe(true);
  expect(await within(unclicked("1 + 1"), realProgramLimit)).toBe(2);
  const version = await page.evaluate(() =>
    window.__TARVO_IPC__!.invoke("bootstrap", {}).then((value) => (value as { launcherVersion?: string }).launcherVersion),
  );
  expect(version).toBe("0.1.23");
  expect((await launcher.browser.pages()).map((p) => p.url()).sort()).toEqual(["app://localhost/index.html", "app://localhost/pet.html"]);
  await session.detach();

  await page.evaluate(() => window.__TARVO_IPC__!.invoke("open_url", { url: "https://tarvo.example/notes" }));
  await waitFor("the opener to be called", () => launcher.opened().length > 0);
  expect(launcher.opened()).toEqual(["https://tarvo.example/notes"]);
  expect(launcher.alive()).toBe(true);
});
