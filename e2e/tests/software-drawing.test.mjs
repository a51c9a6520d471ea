// Where the system's OpenGL is drawn by the processor (Xvfb's is Mesa's llvmpipe, which the
// launcher must know by its name; the other rows set LIBGL_ALWAYS_SOFTWARE, which asks Mesa for it
// anywhere), the launcher has its pages drawn in software and says so once, naming the renderer;
// the web engine flags the player set still reach the pages beside its own, and a Qt Quick
// renderer the player chose is left alone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { attach, makeSession, startLauncher } from "../lib/launcher.mjs";

const said = "the windows draw their pages in software because the system's OpenGL is software";

// QT_QUICK_BACKEND chosen or not; --js-flags=--expose-gc, the player's own flag, shows in every
// page as a global gc function.
const rows = [
  { name: "renderer not chosen", forced: true, backend: "", software: "LIBGL_ALWAYS_SOFTWARE" },
  { name: "renderer chosen by the player", forced: true, backend: "rhi", software: null },
  { name: "Mesa's llvmpipe found by asking OpenGL", forced: false, backend: "", software: "llvmpipe" },
];

for (const row of rows) {
  test(`software OpenGL, ${row.name}: the pages are drawn in software as told and the player's web engine flags reach them`, async () => {
    const session = makeSession();
    const env = {
      ...process.env,
      ...session.env,
      QT_QUICK_BACKEND: row.backend,
      QTWEBENGINE_CHROMIUM_FLAGS: "--js-flags=--expose-gc",
    };
    if (row.forced) env.LIBGL_ALWAYS_SOFTWARE = "1";
    else delete env.LIBGL_ALWAYS_SOFTWARE;
    const launcher = await startLauncher(session, [], { env });
    let browser;
    try {
      const main = await attach(launcher);
      browser = main.browser;
      assert.equal(await main.page.evaluate(() => typeof gc), "function");
      assert.equal(launcher.output().split(said).length - 1, row.software ? 1 : 0, launcher.output());
      if (row.software) assert.ok(launcher.output().includes(`${said} (${row.software}`), launcher.output());
    } finally {
      browser?.disconnect();
      await launcher.stop();
      session.cleanup();
    }
  });
}
