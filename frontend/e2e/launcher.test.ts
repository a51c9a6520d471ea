// The pages in the real launcher (Qt WebEngine under Xvfb): both load from the embedded table
// under the launcher's policy, the bridge answers, and the policy refuses what it should.
import { afterAll, beforeAll, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "puppeteer-core";
import { screenshot } from "./harness/browser";
import { buildDir, launcherAvailable, startLauncher, waitFor, type RunningLauncher } from "./harness/launcher";
import { startServer, type StaticServer } from "./harness/server";
import { probe } from "./harness/policy-probe";
import { distDir } from "./harness/paths";

let launcher: RunningLauncher;
let other: StaticServer;

// Whether the build's command layer answers bootstrap yet.
function launcherHasBootstrap(): boolean {
  try {
    const out = execFileSync(join(buildDir, "tools/tarvo-headless/tarvo-headless"), ["commands"], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    });
    return /^bootstrap\b/m.test(out);
  } catch {
    return false;
  }
}

beforeAll(async () => {
  if (!launcherAvailable) return;
  other = await startServer(null);
  const icon = readdirSync(join(distDir, "assets")).find((f) => f.startsWith("app-icon-"))!;
  other.routes.set("/pic.png", { type: "image/png", body: readFileSync(join(distDir, "assets", icon)) });
  other.routes.set("/font.woff2", { type: "font/woff2", body: Buffer.alloc(64), headers: { "Access-Control-Allow-Origin": "*" } });
  other.routes.set("/data", { type: "text/plain", body: "hello", headers: { "Access-Control-Allow-Origin": "*" } });
  launcher = await startLauncher();
}, 120_000);

afterAll(async () => {
  await launcher?.stop();
  await other?.close();
});

async function settle(page: Page) {
  await page.waitForFunction(() => document.readyState === "complete");
  await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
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
  if (launcherHasBootstrap()) {
    expect(answer).toEqual({ ok: true, value: "0.1.23" });
    await waitFor("the version", () => page.$eval("[data-testid=launcher-version]", (e) => e.textContent === "Version 0.1.23"));
  } else {
    // Without the command layer the bridge still answers, with the framework's refusal.
    expect(answer).toEqual({ ok: false, value: "command bootstrap not found" });
    await waitFor("the refusal", () =>
      page.$eval(".tv-offline-body", (e) => e.textContent === "command bootstrap not found"),
    );
  }
  const head = await page.evaluate(() => ({
    first: document.head.firstElementChild?.outerHTML ?? "",
    wordmark: document.querySelector(".tv-wordmark")?.textContent,
    icon: (document.querySelector("img") as HTMLImageElement).naturalWidth,
  }));
  expect(head.first).toMatch(/^<meta http-equiv="Content-Security-Policy" content="default-src 'self'; img-src/);
  expect(head.wordmark).toBe("Tarvo");
  expect(head.icon).toBe(256);
  const missing = await page.evaluate(() => fetch("/assets/nope.js").then((r) => r.status, () => "failed"));
  expect([404, "failed"]).toContain(missing);
  await screenshot(page, "foundation", "launcher-main");
});

it.skipIf(!launcherAvailable)("pet page loads with its style block under a fresh nonce", async (ctx) => {
  // The shell makes the pet window only once the pet's placement exists.
  const page = await launcher.page("app://localhost/pet.html", 10_000).catch(() => null);
  if (!page) return ctx.skip();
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

it.skipIf(!launcherAvailable)("the policy refuses a localhost image, a foreign font and a fetch; admits data: and 127.0.0.1 images", async () => {
  const page = await launcher.page("app://localhost/index.html");
  const results = await probe(page, [
    { name: "image over http from localhost", kind: "img", url: `http://localhost:${other.port}/pic.png` },
    { name: "image from 127.0.0.1, any port", kind: "img", url: `${other.origin}/pic.png` },
    { name: "data: image", kind: "img", url: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==" },
    { name: "font from another loopback origin", kind: "font", url: `${other.origin}/font.woff2` },
    { name: "fetch to another loopback origin", kind: "fetch", url: `${other.origin}/data` },
  ]);
  expect(results).toEqual([
    { name: "image over http from localhost", loaded: false, refusedBy: "img-src" },
    { name: "image from 127.0.0.1, any port", loaded: true, refusedBy: null },
    { name: "data: image", loaded: true, refusedBy: null },
    { name: "font from another loopback origin", loaded: false, refusedBy: "font-src" },
    { name: "fetch to another loopback origin", loaded: false, refusedBy: "connect-src" },
  ]);
});
