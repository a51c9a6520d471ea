// Debian's Chromium driven by puppeteer-core; nothing is downloaded.
import puppeteer, { type Browser, type Page } from "puppeteer-core";
import { accessSync, constants, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, dirname, join } from "node:path";
import { artifactsDir } from "./paths";
import { fakeInitScript, type Fixtures } from "../fake";

// The first of these on PATH.
export function findOnPath(names: string[]): string | undefined {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of names) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return undefined;
}

export const asRoot = typeof process.getuid === "function" && process.getuid() === 0;

// Chromium keeps a profile, crash reports and its audio client's runtime folder under HOME and
// XDG_RUNTIME_DIR (or the temporary folder when there is none): each browser gets a folder of
// its own for all of them, removed when it closes, so a run leaves nothing in the player's home
// or the temporary folder.
export async function launchChromium(): Promise<Browser> {
  const executablePath = findOnPath(["chromium", "chromium-browser"]);
  if (!executablePath) throw new Error("chromium is not on PATH: run scripts/install-deps.sh");
  const own = mkdtempSync(join(tmpdir(), "tarvo-chromium-"));
  const remove = () => rmSync(own, { recursive: true, force: true });
  try {
    for (const name of ["home", "runtime", "profile"]) mkdirSync(join(own, name), { mode: 0o700 });
    const env: Record<string, string | undefined> = { ...process.env, HOME: join(own, "home"), XDG_RUNTIME_DIR: join(own, "runtime") };
    for (const name of ["XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"]) delete env[name];
    const browser = await puppeteer.launch({
      executablePath,
      headless: true,
      env,
      userDataDir: join(own, "profile"),
      // The sandbox cannot start as root; anywhere else it stays on.
      args: [...(asRoot ? ["--no-sandbox"] : []), "--no-first-run", "--disable-gpu", "--font-render-hinting=none"],
      defaultViewport: { width: 1100, height: 700 },
    });
    const close = browser.close.bind(browser);
    browser.close = async () => {
      try {
        await close();
      } finally {
        remove();
      }
    };
    return browser;
  } catch (error) {
    remove();
    throw error;
  }
}

export interface OpenOptions {
  fake?: Fixtures | boolean;
  reducedMotion?: boolean;
  // Runs in the page after the fake is installed and before the page's scripts: the place to
  // replace, delay or reject answers the page asks for at once.
  prepare?: () => void;
  // The tab's size before the page loads (the launch default otherwise).
  viewport?: { width: number; height: number };
}

// A new tab with the fake back-end installed before any page script, reduced motion emulated
// unless the test is about motion, and every console error kept for the test to read.
export async function openPage(browser: Browser, url: string, options: OpenOptions = {}): Promise<Page & { errors: string[] }> {
  const page = (await browser.newPage()) as Page & { errors: string[] };
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  if (options.fake !== false) {
    await page.evaluateOnNewDocument(fakeInitScript(typeof options.fake === "object" ? options.fake : undefined));
  }
  if (options.prepare) await page.evaluateOnNewDocument(options.prepare);
  if (options.viewport) await page.setViewport(options.viewport);
  if (options.reducedMotion !== false) {
    await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
  }
  await page.goto(url, { waitUntil: "load" });
  return page;
}

// Waits for the faces a picture shows; then saves it as e2e/artifacts/<area>/<name>.png.
// `transparent` keeps a see-through page see-through in the picture (the pet window).
export async function screenshot(page: Page, area: string, name: string, transparent = false): Promise<string> {
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  const path = join(artifactsDir, area, `${name}.png`);
  mkdirSync(dirname(path), { recursive: true });
  await page.screenshot({ path: path as `${string}.png`, omitBackground: transparent });
  return path;
}
