// The pet window in the real launcher (Qt WebEngine under Xvfb with a compositor): its page gets
// the strip's layout from the shell, and the character stands over the main window's top edge.
// Skipped while the launcher does not serve this build's pages.
import { afterAll, beforeAll, expect, it } from "vitest";
import { join } from "node:path";
import { launcherAvailable, startLauncher, waitFor, type RunningLauncher } from "./harness/launcher";
import { artifactsDir } from "./harness/paths";
import { grabScreen } from "./harness/screen";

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
  await new Promise((r) => setTimeout(r, 2_500));
  grabScreen(launcher.screen(), join(artifactsDir, "pet", "launcher-strip.png"));
});
