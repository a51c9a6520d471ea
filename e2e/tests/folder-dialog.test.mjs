// The folder picker as the player meets it on a plain desktop (Qt's own dialog, no platform
// theme) under a window manager: it opens at the folder the wizard holds, or at the nearest
// folder of it that exists with the rest in the name field, never in the launcher's working
// folder, and it answers a folder still to be made instead of refusing it.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { attach, makeSession, startLauncher, startWindowManager, waitFor } from "../lib/launcher.mjs";
import { saveScreen } from "../lib/screen.mjs";

const run = promisify(execFile);

// One client held for the whole file keeps the X server from resetting between launchers.
const keeper = spawn("xprop", ["-root", "-spy"], { stdio: "ignore" });
after(() => keeper.kill());

// Asks the page for a folder; the answer lands in window.__picked (undefined until it comes).
function pickFolder(page, title, start) {
  return page.evaluate(
    (t, s) => {
      window.__picked = undefined;
      window.__TARVO_IPC__.invoke("pick_folder", { title: t, start: s }).then(
        (answer) => (window.__picked = { answer }),
        (error) => (window.__picked = { error: String(error) }),
      );
    },
    title,
    start,
  );
}

// The shown windows titled exactly `title`.
async function windowsTitled(title) {
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).catch(() => ({ stdout: "" }));
  return stdout.trim().split("\n").filter(Boolean);
}

// Waits for the dialog titled `title` and gives it the keyboard.
async function focusedDialog(title) {
  const id = await waitFor(`the dialog "${title}"`, async () => (await windowsTitled(title))[0], 30000);
  await run("xdotool", ["windowactivate", "--sync", id]).catch(() => {});
  await run("xdotool", ["windowfocus", "--sync", id]);
  return id;
}

// The page's answer; a second window of the dialog's title (Qt's "Directory not found" box) ends
// the wait at once.
async function answerOf(page, title) {
  return waitFor(`the answer of "${title}"`, async () => {
    const picked = await page.evaluate(() => window.__picked);
    if (picked) return picked;
    if ((await windowsTitled(title)).length > 1) return { refused: "a second window: Qt's message box" };
    return undefined;
  }, 30000);
}

test("the picker opens at the folder typed or its nearest existing folder, and answers a folder still to be made", async () => {
  const session = makeSession();
  // The launcher works in a folder of its own, which the picker must not open in.
  const working = join(session.root, "working");
  const games = join(session.root, "games");
  for (const dir of [join(working, "Working folder"), join(games, "Existing", "Inside")]) mkdirSync(dir, { recursive: true });
  const env = { ...session.env, QT_QPA_PLATFORMTHEME: "" };
  const windowManager = await startWindowManager(join(session.root, "wm-home"), "openbox");
  const launcher = await startLauncher(session, [], { env, cwd: working });
  let browser;
  try {
    const attached = await attach(launcher);
    browser = attached.browser;
    const page = attached.page;

    // An existing folder: the dialog shows it; Choose at once answers it.
    await pickFolder(page, "Existing folder", join(games, "Existing"));
    await focusedDialog("Existing folder");
    await saveScreen("folder-dialog-existing");
    await run("xdotool", ["key", "--clearmodifiers", "Return"]);
    assert.deepEqual(await answerOf(page, "Existing folder"), { answer: join(games, "Existing") });

    // A folder two levels from being made: the dialog opens at its nearest existing folder with
    // the rest in the name field; a click on Choose (at the bottom right, above Cancel) answers
    // the whole path.
    const missing = join(games, "New", "Mirandel");
    await pickFolder(page, "Folder to be made", missing);
    const made = await focusedDialog("Folder to be made");
    await saveScreen("folder-dialog-to-be-made");
    const { stdout } = await run("xdotool", ["getwindowgeometry", made]);
    const [, width, height] = stdout.match(/Geometry: (\d+)x(\d+)/).map(Number);
    await run("xdotool", ["mousemove", "--window", made, "--sync", String(width - 60), String(height - 55)]);
    await run("xdotool", ["click", "1"]);
    assert.deepEqual(await answerOf(page, "Folder to be made"), { answer: missing });

    // A folder still to be made typed into the dialog itself is answered too.
    const typed = join(games, "Typed", "Game");
    await pickFolder(page, "Typed folder", join(games, "Existing"));
    const id = await focusedDialog("Typed folder");
    await run("xdotool", ["windowfocus", "--sync", id]);
    await run("xdotool", ["key", "--clearmodifiers", "ctrl+a"]);
    await run("xdotool", ["type", "--delay", "30", typed]);
    await run("xdotool", ["key", "Return"]);
    assert.deepEqual(await answerOf(page, "Typed folder"), { answer: typed });

    windowManager.running();
    await page.evaluate(() => window.__TARVO_IPC__.invoke("quit_app", {})).catch(() => {});
    assert.equal(await launcher.exited, 0);
  } catch (error) {
    error.message += `\nlauncher output:\n${launcher.output()}`;
    throw error;
  } finally {
    browser?.disconnect();
    await launcher.stop();
    await windowManager.stop();
    session.cleanup();
  }
});
