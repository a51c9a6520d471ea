// The pet window in the real launcher (Qt WebEngine under Xvfb with a compositor): its page gets
// the strip's layout from the shell, the character stands over the main window's top edge, and
// the screen as the compositor shows it has the desktop through the strip wherever the
// character is not. Skipped while the launcher does not serve this build's pages.
import { afterAll, beforeAll, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { launcherAvailable, startLauncher, waitFor, type RunningLauncher } from "./harness/launcher";
import { artifactsDir } from "./harness/paths";
import { desktopColour, grabScreen, pixel, type XScreen } from "./harness/screen";

// The place and size of the largest top-level window titled `title`.
function windowGeometry(screen: XScreen, title: string): { x: number; y: number; width: number; height: number } {
  const tree = execFileSync("xwininfo", ["-root", "-tree", "-display", screen.display], {
    env: { ...process.env, XAUTHORITY: screen.xauthority },
    encoding: "utf8",
  });
  let best: { x: number; y: number; width: number; height: number } | undefined;
  for (const line of tree.split("\n").filter((l) => l.includes(`"${title}": ("TarvoLauncher"`))) {
    const m = line.match(/(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$/);
    if (!m) continue;
    const w = { width: Number(m[1]), height: Number(m[2]), x: Number(m[3]), y: Number(m[4]) };
    if (!best || w.width * w.height > best.width * best.height) best = w;
  }
  if (!best) throw new Error(`no window titled ${title}:\n${tree}`);
  return best;
}

let launcher: RunningLauncher;

beforeAll(async () => {
  if (!launcherAvailable) return;
  launcher = await startLauncher({ demo: true, settings: { setupDone: true }, compositor: true });
}, 300_000);

afterAll(async () => {
  await launcher?.stop();
});

it.skipIf(!launcherAvailable)("the strip's page gets a layout 190 high and draws the character over the main window", async () => {
  const page = await launcher.page("app://localhost/pet.html", 30_000);
  const layout = await page.evaluate(() => window.__TARVO_IPC__!.invoke("pet_layout", {}));
  expect((layout as { height?: number }).height).toBe(190);
  // The character has landed and sent its hit box once the canvas holds pixels near the ground.
  await waitFor("the character on the canvas", () =>
    page.evaluate(() => {
      const canvas = document.getElementById("pet") as HTMLCanvasElement;
      const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
      return data.some((v, i) => i % 4 === 3 && v > 200);
    }),
  );
  // The character stops where it stands (its frame loop asks for no further frame), so the
  // canvas and the screen show the same picture.
  await page.evaluate(() => {
    window.requestAnimationFrame = () => 0;
  });
  await new Promise((r) => setTimeout(r, 1_000));
  // What the canvas holds (the character, its bubble and particles): its inked box in the strip.
  const inked = await page.evaluate(() => {
    const canvas = document.getElementById("pet") as HTMLCanvasElement;
    const { data, width, height } = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height);
    const box = { left: width, top: height, right: -1, bottom: -1 };
    for (let y = 0; y < height; y++)
      for (let x = 0; x < width; x++)
        if (data[(y * width + x) * 4 + 3] !== 0) {
          box.left = Math.min(box.left, x);
          box.right = Math.max(box.right, x);
          box.top = Math.min(box.top, y);
          box.bottom = Math.max(box.bottom, y);
        }
    return { ...box, scale: canvas.width / canvas.clientWidth };
  });
  const screen = launcher.screen();
  const strip = windowGeometry(screen, "Tarvo");
  const main = windowGeometry(screen, "Tarvo Launcher");
  expect([strip.width, strip.height, main.y > strip.y]).toEqual([1280, 190, true]);
  const picture = grabScreen(screen, join(artifactsDir, "pet", "launcher-strip.png"));

  // The strip's part over the desktop (above the main window), away from what the canvas holds
  // (12 px round it, for its soft edges): the desktop's colour shows through.
  const near = (c: readonly number[], d: readonly number[]) => c.every((v, i) => Math.abs(v - d[i]) <= 2);
  const margin = 12;
  let away = 0;
  let desktop = 0;
  let character = 0;
  let characterShown = 0;
  for (let y = strip.y; y < main.y; y++) {
    for (let x = strip.x; x < strip.x + strip.width; x++) {
      const cx = (x - strip.x) * inked.scale;
      const cy = (y - strip.y) * inked.scale;
      const c = pixel(picture, x, y);
      if (cx >= inked.left && cx <= inked.right && cy >= inked.top && cy <= inked.bottom) {
        character++;
        if (!near(c, desktopColour.rgb)) characterShown++;
      } else if (cx < inked.left - margin || cx > inked.right + margin || cy < inked.top - margin || cy > inked.bottom + margin) {
        away++;
        if (near(c, desktopColour.rgb)) desktop++;
      }
    }
  }
  expect(away).toBeGreaterThan(50_000);
  expect(desktop / away).toBeGreaterThan(0.99);
  // And the character itself is on the screen: it stands over the desktop, and much of its box
  // is not the desktop's colour.
  expect(character).toBeGreaterThan(400);
  expect(characterShown / character).toBeGreaterThan(0.2);
});
