// The desktop shortcut and the start-at-login entry, made by the running launcher, start it
// again as it ran: its own configuration file and data folder, and its icon.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { userInfo } from "node:os";
import { dirname, join } from "node:path";
import { attach, launcherExe, makeSession, parseExec, startLauncher, waitFor } from "../lib/launcher.mjs";

const value = (text, key) => text.match(new RegExp(`^${key}=(.*)$`, "m"))?.[1];

// The first folder on the way to the built launcher that others may write to (a clone under
// /tmp), where no entry may start it; none in a clone of the account's own.
function openFolderOnTheWay(file) {
  for (let folder = dirname(file); ; folder = dirname(folder)) {
    if ((statSync(folder).mode & 0o022) !== 0) return folder;
    if (folder === dirname(folder)) return null;
  }
}

test("entries: the shortcut starts the same launcher on the same configuration and data folder", async (t) => {
  const open = openFolderOnTheWay(launcherExe);
  if (open) return t.skip(`the built launcher lies under ${open}, which others may write to, so no entry may start it`);
  const session = makeSession();
  // The entries start only what no other account may put in place later: the configuration and
  // the data folder lie in a folder of the account's own home, not in the system's temporary one.
  const own = mkdtempSync(join(userInfo().homedir, ".tarvo-e2e-"));
  const data = join(own, "data");
  session.env.TARVO_LAUNCHER_DATA_DIR = data;
  // A configuration in a folder with a space, and a game the built-in configuration lacks.
  const configDir = join(own, "my games");
  mkdirSync(configDir);
  const config = join(configDir, "launcher.json");
  const text = JSON.parse(readFileSync(session.config, "utf8"));
  text.games[0].name = "Tarvo: Entry Test";
  writeFileSync(config, JSON.stringify(text));
  session.env.TARVO_LAUNCHER_CONFIG = config;
  const home = session.env.HOME;
  let launcher = await startLauncher(session);
  let browser;
  try {
    let attached = await attach(launcher);
    browser = attached.browser;
    const invoke = (page, name, args = {}) => page.evaluate((n, a) => window.__TARVO_IPC__.invoke(n, a), name, args);
    await invoke(attached.page, "create_desktop_shortcut");
    await invoke(attached.page, "complete_setup", { startWithWindows: true });
    browser.disconnect();
    browser = undefined;
    await launcher.stop();

    const shortcut = readFileSync(join(home, "Desktop/Tarvo Launcher.desktop"), "utf8");
    const login = readFileSync(join(home, ".config/autostart/tarvo-launcher.desktop"), "utf8");
    const command = parseExec(value(shortcut, "Exec"));
    assert.deepEqual(command, [
      "/usr/bin/env",
      `TARVO_LAUNCHER_DATA_DIR=${data}`,
      launcherExe,
      "--config",
      config,
    ]);
    assert.deepEqual(parseExec(value(login, "Exec")), [...command, "--minimized"]);
    const icon = value(shortcut, "Icon");
    assert.equal(value(login, "Icon"), icon);
    assert.equal(icon, join(data, "tarvo-launcher.png"));
    assert.deepEqual([...readFileSync(icon).subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

    // As a desktop starts it: none of the session's variables, from the entry's folder.
    const env = { ...session.env };
    delete env.TARVO_LAUNCHER_CONFIG;
    delete env.TARVO_LAUNCHER_DATA_DIR;
    launcher = await startLauncher(session, [], { command, env, cwd: value(shortcut, "Path") });
    attached = await attach(launcher);
    browser = attached.browser;
    const view = await waitFor("the start-up record", () => invoke(attached.page, "bootstrap"));
    assert.equal(view.games[0].name, "Tarvo: Entry Test", "the configuration it was made from");
    assert.equal(view.firstRun, false, "the data folder where the set-up was completed");
    assert.ok(existsSync(join(data, "logs/launcher.log")));
  } catch (error) {
    error.message += `\nlauncher output:\n${launcher.output()}`;
    throw error;
  } finally {
    browser?.disconnect();
    await launcher.stop();
    session.cleanup();
    rmSync(own, { recursive: true, force: true });
  }
});
