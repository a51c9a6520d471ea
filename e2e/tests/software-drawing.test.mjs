// Where the system's OpenGL is drawn by the processor (Xvfb's is Mesa's llvmpipe; the rows also
// set LIBGL_ALWAYS_SOFTWARE, which asks Mesa for it anywhere), the launcher has its pages drawn in
// software and says so once; the web engine flags the player set still reach the pages beside
// its own, and a Qt Quick renderer the player chose is left alone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { attach, makeSession, startLauncher } from "../lib/launcher.mjs";

const said = "the windows draw their pages in software because the system's OpenGL is software";

// QT_QUICK_BACKEND chosen or not; --js-flags=--expose-gc, the player's own flag, shows in every
// page as a global gc function.
const rows = [
  { name: "renderer not chosen", backend: "", software: true },
  { name: "renderer chosen by the player", backend: "rhi", software: false },
];

for (const row of rows) {
  test(`software OpenGL, ${row.name}: the player's web engine flags reach the pages`, async () => {
    const session = makeSession();
    const env = {
      ...session.env,
      LIBGL_ALWAYS_SOFTWARE: "1",
      QT_QUICK_BACKEND: row.backend,
      QTWEBENGINE_CHROMIUM_FLAGS: "--js-flags=--expose-gc",
    };
    const launcher = await startLauncher(session, [], { env });
    let browser;
    try {
      const main = await attach(launcher);
      browser = main.browser;
      assert.equal(await main.page.evaluate(() => typeof gc), "function");
      assert.equal(launcher.output().split(said).length - 1, row.software ? 1 : 0, launcher.output());
    } finally {
      browser?.disconnect();
      await launcher.stop();
      session.cleanup();
    }
  });
}
