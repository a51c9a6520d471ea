// The pet window on the main window's top edge: placement, following the main window, events
// to the pet page, and clicks passing through the strip except over the pet.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import {
  attach,
  holdPetModel,
  launcherWindow,
  mainWindow,
  makeSession,
  secondStart,
  startCompositor,
  startLauncher,
  startWindowManager,
  waitFor,
  wmState,
} from "../lib/launcher.mjs";
import { saveScreen } from "../lib/screen.mjs";

const run = promisify(execFile);

// The pet's X window (title "Tarvo").
const petWindow = () => launcherWindow("Tarvo");

const xdotool = (...args) => run("xdotool", args.map(String));

// Records the page's pet events and its mouse presses in window.__seen.
async function record(page, events) {
  await page.evaluate(async (names) => {
    window.__seen = [];
    document.addEventListener("mousedown", (e) => window.__seen.push(["mousedown", [e.clientX, e.clientY]]), true);
    for (const name of names) await window.__TARVO_IPC__.listen(name, (payload) => window.__seen.push([name, payload]));
  }, events);
}
const seen = (page, name) => page.evaluate((n) => window.__seen.filter(([e]) => e === n).map(([, p]) => p), name);

// Stops the pet page's character where it stands: its frame loop, which sends the character's
// hit box whenever it changes, asks for no further frames. Resolves once the loop has asked for
// its next frame (so a frame already under way has sent what it sends), leaving the hit box to
// the test.
async function freezeCharacter(page) {
  await page.evaluate(() => {
    window.__frozen = false;
    window.requestAnimationFrame = () => {
      window.__frozen = true;
      return 0;
    };
  });
  await waitFor("the pet's frame loop to stop", () => page.evaluate(() => window.__frozen));
}
const setHitbox = (page, box) => page.evaluate((b) => window.__TARVO_IPC__.invoke("pet_hitbox", b), box);

// What a restore must leave as it was, and what it shows.
const petNow = (page) =>
  page.evaluate(() => {
    const { state, body } = window.__pet;
    return {
      lastActivity: state.lastActivity,
      asleep: state.asleep,
      speech: state.speech?.text ?? null,
      mood: body.mood,
      frames: state.frameCount,
    };
  });

test("pet: on the main window's top edge, following it, told about the cursor, clicks through but over the pet", async () => {
  const session = makeSession();
  // The strip is translucent: it is shown only where a compositing manager runs.
  const compositor = startCompositor();
  const launcher = await startLauncher(session);
  let browsers = [];
  try {
    const main = await attach(launcher);
    const pet = await attach(launcher, "app://localhost/pet.html");
    browsers = [main.browser, pet.browser];
    await record(pet.page, ["pet:moved", "pet:cursor", "pet:visible"]);
    await record(main.page, []);

    assert.equal(await waitFor("a visible pet page", async () => (await pet.page.evaluate(() => document.visibilityState)) === "visible"), true);
    // The character walks and sends its own hit box; the test places the pet itself.
    await freezeCharacter(pet.page);
    await setHitbox(pet.page, { x: 1000, y: 20, w: 20, h: 20 });
    const mainAt = await waitFor("the mapped main window", async () => {
      const w = await mainWindow();
      return w?.mapped && w;
    });
    assert.deepEqual([mainAt.x, mainAt.y], [160, 90]);
    const strip = await waitFor("the mapped pet window", async () => {
      const w = await petWindow();
      return w?.mapped && w;
    });
    assert.deepEqual([strip.x, strip.y, strip.width, strip.height], [160, 0, 1280, 190]);
    assert.deepEqual(await pet.page.evaluate(() => window.__TARVO_IPC__.invoke("pet_layout")), {
      width: 1280,
      height: 190,
      ground: 90,
      inside: false,
    });

    await xdotool("windowmove", mainAt.id, 170, 90);
    await waitFor("the pet window to follow", async () => (await petWindow())?.x === 170);
    assert.deepEqual(await waitFor("pet:moved", async () => (await seen(pet.page, "pet:moved")).length > 0 && seen(pet.page, "pet:moved")), [[10, 0]]);

    await xdotool("mousemove", 400, 50);
    await waitFor("pet:cursor", async () => (await seen(pet.page, "pet:cursor")).some(([x, y]) => x === 230 && y === 50));

    // Over the strip where it covers the main window, away from the pet: the main page gets it.
    await xdotool("mousemove", 400, 150);
    await new Promise((r) => setTimeout(r, 300));
    await xdotool("click", 1);
    await waitFor("the click on the main page", async () => (await seen(main.page, "mousedown")).length === 1);
    assert.equal((await seen(pet.page, "mousedown")).length, 0);

    // The pet stands there now: once the pointer rests on it, the click is the pet's.
    await setHitbox(pet.page, { x: 220, y: 140, w: 20, h: 20 });
    await xdotool("mousemove", 401, 151);
    await new Promise((r) => setTimeout(r, 500));
    await xdotool("click", 1);
    await waitFor("the click on the pet page", async () => (await seen(pet.page, "mousedown")).length === 1);
    assert.equal((await seen(main.page, "mousedown")).length, 1);
  } catch (error) {
    error.message += `\nlauncher output:\n${launcher.output()}`;
    throw error;
  } finally {
    for (const b of browsers) b.disconnect();
    await launcher.stop();
    await compositor.stop();
    session.cleanup();
  }
});

test("pet: not shown without a compositing manager, shown when one starts, hidden when it ends", async () => {
  const session = makeSession();
  const launcher = await startLauncher(session);
  let compositor;
  let browser;
  const log = () => readFileSync(join(session.data, "logs/launcher.log"), "utf8");
  try {
    const main = await attach(launcher);
    browser = main.browser;
    await waitFor("the mapped main window", async () => (await mainWindow())?.mapped);
    await waitFor("the Info line", () => log().includes("[tarvo_launcher][INFO] no compositing manager on this desktop: the pet is not shown\n"));
    // Give the pet thread every chance to show it wrongly.
    await new Promise((r) => setTimeout(r, 2000));
    assert.ok(!(await petWindow())?.mapped, "no black strip over the main window");
    assert.equal(log().match(/no compositing manager/g).length, 1, "said once");

    compositor = startCompositor();
    await waitFor("the mapped pet window", async () => (await petWindow())?.mapped);
    assert.match(log(), /\[tarvo_launcher\]\[INFO\] a compositing manager runs on this desktop: the pet is shown\n/);

    await compositor.stop();
    await waitFor("the pet window gone", async () => !(await petWindow())?.mapped);
    assert.equal((await mainWindow()).mapped, true);
  } catch (error) {
    error.message += `\nlauncher output:\n${launcher.output()}`;
    throw error;
  } finally {
    browser?.disconnect();
    await launcher.stop();
    await compositor?.stop();
    session.cleanup();
  }
});

test("pet: hidden with the minimised main window, back when a second start restores it", async () => {
  const session = makeSession();
  const compositor = startCompositor();
  const launcher = await startLauncher(session);
  let browsers = [];
  try {
    const main = await attach(launcher);
    const pet = await attach(launcher, "app://localhost/pet.html");
    browsers = [main.browser, pet.browser];
    await record(pet.page, ["pet:visible"]);
    await waitFor("the mapped pet window", async () => (await petWindow())?.mapped);

    await main.page.evaluate(() => window.__TARVO_IPC__.invoke("win_minimize", {}));
    await waitFor("the pet window gone", async () => !(await petWindow())?.mapped);
    await waitFor("pet:visible false", async () => (await seen(pet.page, "pet:visible")).includes(false));
    // While hidden, the pet thread waits for the main window; a second start shows that window,
    // and with it the pet.
    assert.equal(await secondStart(session), 0);
    await waitFor("the pet window back", async () => (await petWindow())?.mapped);
    const told = await waitFor("pet:visible true", async () => (await seen(pet.page, "pet:visible")).at(-1) === true && seen(pet.page, "pet:visible"));
    // The first show may reach the page after its recording began: a leading true is the start,
    // not part of the minimise and the restore.
    assert.deepEqual(told.slice(told.indexOf(false)), [false, true]);
    assert.ok(told.slice(0, told.indexOf(false)).every((shown) => shown === true), `told before the minimise: ${told}`);
    assert.equal((await mainWindow()).mapped, true);
  } catch (error) {
    error.message += `\nlauncher output:\n${launcher.output()}`;
    throw error;
  } finally {
    for (const b of browsers) b.disconnect();
    await launcher.stop();
    await compositor.stop();
    session.cleanup();
  }
});

// A window brought back from minimised (here by a second start, as from the desktop's menu) is
// not the player's doing: the pet that rested stays at rest (its last activity as it was, no run
// along the title bar), and the one that slept sleeps on. The pointer moved elsewhere while the
// window was away, so the first cursor report after the restore is a new place, not a move.
test("pet: a restore leaves the pet as it was, at rest or asleep", async () => {
  const session = makeSession();
  const compositor = startCompositor();
  const manager = await startWindowManager(join(session.root, "wm"), "openbox");
  const launcher = await startLauncher(session);
  let browsers = [];
  try {
    const main = await attach(launcher);
    const pet = await attach(launcher, "app://localhost/pet.html");
    browsers = [main.browser, pet.browser];
    await record(pet.page, ["pet:visible", "pet:cursor"]);
    await holdPetModel(pet.page);
    // The pet's day (by night it falls asleep after 45 s instead of 150 s).
    await pet.page.evaluate(() => (Date.prototype.getHours = () => 12));
    const mainAt = await waitFor("the mapped main window", async () => {
      const w = await mainWindow();
      return w?.mapped && w;
    });
    await waitFor("the pet landed", () => pet.page.evaluate(() => !window.__pet.state.firstLanding && !window.__pet.body.air));

    for (const [i, { name, asleep, idle }] of [
      { name: "at rest", asleep: false, idle: 70 },
      { name: "asleep", asleep: true, idle: 200 },
    ].entries()) {
      // The pointer rests away from the pet; its last report is in before the pet's last
      // activity is set.
      const cursors = (await seen(pet.page, "pet:cursor")).length;
      await xdotool("mousemove", 300 + 40 * i, 40);
      await waitFor("the pointer's report", async () => (await seen(pet.page, "pet:cursor")).length > cursors);
      await pet.page.evaluate((seconds) => (window.__pet.state.lastActivity = performance.now() / 1000 - seconds), idle);
      if (asleep) await waitFor("the pet asleep", () => pet.page.evaluate(() => window.__pet.state.asleep));
      // Nothing said before the minimise, and no idle remark to come.
      await pet.page.evaluate(() => Object.assign(window.__pet.state, { speech: null, nextRemark: Infinity }));
      const before = await petNow(pet.page);
      assert.equal(before.asleep, asleep, name);

      const shows = (await seen(pet.page, "pet:visible")).length;
      await main.page.evaluate(() => window.__TARVO_IPC__.invoke("win_minimize", {}));
      await waitFor("the main window minimised", async () => (await wmState(mainAt.id)) === "Iconic");
      await waitFor("pet:visible false", async () => (await seen(pet.page, "pet:visible")).length > shows);
      // A minute away, on the page's own clock, and the pointer elsewhere meanwhile.
      await pet.page.evaluate(() => (window.__pet.state.hiddenSince -= 60));
      await xdotool("mousemove", 700 + 40 * i, 60);
      const cursorsBefore = (await seen(pet.page, "pet:cursor")).length;
      assert.equal(await secondStart(session), 0);
      await waitFor("the main window restored", async () => (await wmState(mainAt.id)) === "Normal");
      await waitFor("pet:visible true", async () => (await seen(pet.page, "pet:visible")).at(-1) === true);
      await waitFor("the pointer's new place told", async () => (await seen(pet.page, "pet:cursor")).length > cursorsBefore);
      // A few frames drawn since (at rest 5 a second, asleep 1).
      await waitFor("frames after the restore", async () => (await petNow(pet.page)).frames >= before.frames + 3);
      await saveScreen(`pet-restored-${asleep ? "asleep" : "at-rest"}`);
      const after = await petNow(pet.page);
      assert.deepEqual(
        { lastActivity: after.lastActivity, asleep: after.asleep },
        { lastActivity: before.lastActivity, asleep },
        `${name}: the restore counted as the player's activity`,
      );
      // Away for a minute, an awake pet greets (once, without a run); a sleeping one does not stir.
      assert.equal(after.speech, asleep ? null : "Hi!", name);
      if (asleep) assert.equal(after.mood, "sleep");
    }
  } catch (error) {
    error.message += `\nlauncher output:\n${launcher.output()}`;
    throw error;
  } finally {
    for (const b of browsers) b.disconnect();
    await launcher.stop();
    await manager.stop();
    await compositor.stop();
    session.cleanup();
  }
});
