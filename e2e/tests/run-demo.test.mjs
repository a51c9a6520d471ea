// `make run` as a newcomer meets it: scripts/run-demo.sh opens the real launcher on a demo served
// over 127.0.0.1, a second run while it is open leaves that demo alone, the publish command
// offers the next build, and a launcher that lost its server is asked to quit before anything
// is rebuilt; the rebuilt demo keeps the launcher's data, the signing key and the channel where
// it was. The demo is made in a build folder of its own (links to the real tools), so the
// developer's own build/demo is never touched.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { buildDir, waitFor } from "../lib/launcher.mjs";

const repo = resolve(import.meta.dirname ?? new URL(".", import.meta.url).pathname, "../..");
const runDemo = join(repo, "scripts/run-demo.sh");
const publish = join(repo, "scripts/demo-publish.sh");
const platform = `linux-${process.arch === "x64" ? "x86_64" : process.arch}`;

// Runs a script in a process group of its own; `ended` resolves with its exit code.
function runScript(script, args, env) {
  const child = spawn(script, args, { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const ended = new Promise((r) => child.on("exit", (code, signal) => r(code ?? signal)));
  return { child, ended, output: () => output };
}

// The launchers whose data folder is `data`, as the demo script finds them.
function launchersOn(data) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readlinkSync(`/proc/${pid}/exe`).includes("TarvoLauncher")) continue;
      const env = readFileSync(`/proc/${pid}/environ`, "latin1").split("\0");
      if (env.includes(`TARVO_LAUNCHER_DATA_DIR=${data}`)) found.push(Number(pid));
    } catch {
      // ended meanwhile, or not ours
    }
  }
  return found;
}

const alive = (pid) => existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");

async function channelDoc(url, name = "live.json") {
  const response = await fetch(`${url}/games/mirandel/${platform}/channels/${name}`);
  assert.equal(response.status, 200);
  return JSON.parse((await response.json()).payload);
}

test("a second make run reuses the open demo; a launcher without its server quits before the rebuild", async () => {
  const root = mkdtempSync(join(tmpdir(), "tarvo-demo-"));
  const build = join(root, "build");
  const home = join(root, "home");
  const runtime = join(root, "runtime");
  for (const dir of [build, home, runtime]) mkdirSync(dir, { recursive: true });
  chmodSync(runtime, 0o700);
  symlinkSync(join(buildDir, "tools"), join(build, "tools"));
  symlinkSync(join(buildDir, "bin"), join(build, "bin"));
  const demo = join(build, "demo");
  const data = join(demo, "launcher-data");
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: "", XDG_CONFIG_HOME: "" };
  const inherited = ["TARVO_LAUNCHER_DATA_DIR", "TARVO_LAUNCHER_CONFIG", "TARVO_FAKEGAME", "QTWEBENGINE_REMOTE_DEBUGGING"];
  for (const name of inherited) delete env[name];

  const scripts = [];
  const start = (script, args) => {
    const run = runScript(script, args, env);
    scripts.push(run);
    return run;
  };
  const openedBy = async (run) => {
    const opened = () => run.output().includes("Tarvo Launcher is open") && launchersOn(data).length === 1;
    await waitFor("the demo's launcher", opened, 180000).catch((error) => {
      error.message += `\noutput:\n${run.output()}`;
      throw error;
    });
    return launchersOn(data)[0];
  };
  try {
    const first = start(runDemo, [build]);
    const firstLauncher = await openedBy(first);
    const key = readFileSync(join(demo, "demo.key"), "utf8");
    const url = readFileSync(join(demo, "server.url"), "utf8").trim();
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.deepEqual(JSON.parse(readFileSync(join(demo, "launcher.json"), "utf8")).cdn, [url]);
    assert.equal((await channelDoc(url)).build.buildId, "b1.0.0");
    assert.deepEqual(JSON.parse(readFileSync(join(demo, "fakegame.json"), "utf8")).untilClosed, true);

    // While it is open: the same demo, the same launcher, and the publish command to use.
    const second = start(runDemo, [build]);
    assert.equal(await second.ended, 0, second.output());
    assert.match(second.output(), /already running .*reusing its demo/);
    assert.ok(second.output().includes(`demo-publish.sh ${build} 1.1.0`), second.output());
    assert.equal(readFileSync(join(demo, "demo.key"), "utf8"), key);
    assert.deepEqual(launchersOn(data), [firstLauncher]);

    const published = start(publish, [build, "1.1.0"]);
    assert.equal(await published.ended, 0, published.output());
    assert.equal((await channelDoc(url)).build.buildId, "b1.1.0");
    // Both builds are packed within one second: the history still lists the new one first, the
    // one "What's new" shows, and the publish says nothing of their tie.
    const history = await channelDoc(url, "live.history.json");
    assert.deepEqual(history.entries.map((entry) => entry.buildId), ["b1.1.0", "b1.0.0"]);
    assert.doesNotMatch(published.output(), /warning/);

    // The first run killed outright: its server ends by itself, the launcher is left without it.
    process.kill(first.child.pid, "SIGKILL");
    await waitFor("the server to end", () => fetch(url).then(() => false, () => true));
    assert.ok(alive(firstLauncher));

    const third = start(runDemo, [build]);
    const thirdLauncher = await openedBy(third);
    const output = third.output();
    const asked = output.indexOf("asking it to quit");
    assert.ok(asked >= 0 && asked < output.indexOf("1. Packing"), output);
    assert.ok(!alive(firstLauncher));
    assert.notEqual(thirdLauncher, firstLauncher);
    // Only the server side was made anew: the launcher's data (the first start's log lines
    // included) and the key stayed, and the new server offers the build last published, at a
    // sequence above the one the launcher has seen.
    assert.match(output, /the launcher's data is the previous demo's/);
    assert.equal(readFileSync(join(demo, "demo.key"), "utf8"), key);
    const log = () => readFileSync(join(data, "logs/launcher.log"), "utf8");
    await waitFor("the second start in the kept log", () => log().match(/Tarvo Launcher \S+ \(live\) started/g)?.length === 2);
    const thirdUrl = readFileSync(join(demo, "server.url"), "utf8").trim();
    assert.notEqual(thirdUrl, url);
    const rebuilt = await channelDoc(thirdUrl);
    assert.deepEqual([rebuilt.build.buildId, rebuilt.seq], ["b1.1.0", 3]);
    await waitFor("the kept launcher to take the new channel document", () =>
      JSON.parse(readFileSync(join(data, "settings.json"), "utf8")).seenSeq?.["mirandel/live"] === 3,
    );

    // Asked to quit as the demo itself asks (SIGTERM), the launcher quits as from its tray: the
    // demo ends with it, with 0 and nothing said about a failure, and so does its server.
    process.kill(thirdLauncher, "SIGTERM");
    assert.equal(await third.ended, 0, third.output());
    assert.doesNotMatch(third.output(), /the launcher ended with status/);
    await waitFor("the server to stop", () => fetch(thirdUrl).then(() => false, () => true));
  } finally {
    for (const run of scripts) {
      try {
        process.kill(-run.child.pid, "SIGKILL");
      } catch {
        // already ended
      }
    }
    rmSync(root, { recursive: true, force: true });
  }
});

// The run's exit code, or "still running" after `ms` (the run and what it started are then
// ended), so a run that opens a window instead of ending fails the test rather than holding it.
async function endedWithin(run, ms) {
  let timer;
  const late = new Promise((r) => (timer = setTimeout(r, ms, "still running")));
  const code = await Promise.race([run.ended, late]);
  clearTimeout(timer);
  if (code === "still running") {
    try {
      process.kill(-run.child.pid, "SIGKILL");
    } catch {
      // ended meanwhile
    }
  }
  return code;
}

// A demo folder of its own: `tools` linked to the real tools, `bin` given by the caller.
function demoRoot() {
  const root = mkdtempSync(join(tmpdir(), "tarvo-demo-"));
  const build = join(root, "build");
  const runtime = join(root, "runtime");
  for (const dir of [build, join(root, "home"), runtime, join(build, "bin")]) mkdirSync(dir, { recursive: true });
  chmodSync(runtime, 0o700);
  symlinkSync(join(buildDir, "tools"), join(build, "tools"));
  const env = { ...process.env, HOME: join(root, "home"), XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: "", XDG_CONFIG_HOME: "" };
  for (const name of ["TARVO_LAUNCHER_DATA_DIR", "TARVO_LAUNCHER_CONFIG", "TARVO_FAKEGAME", "QTWEBENGINE_REMOTE_DEBUGGING"]) delete env[name];
  return { root, build, runtime, env };
}

test("make run while a launcher of another setup is open in the session says so on the terminal and makes nothing", async () => {
  const { root, build, runtime, env } = demoRoot();
  symlinkSync(join(buildDir, "bin/TarvoLauncher"), join(build, "bin/TarvoLauncher"));
  // The studio's launcher as the single-instance check meets it: a program named TarvoLauncher
  // of this session (a copy of sleep stands in), on its own configuration and data folder.
  const standIn = join(root, "studio/TarvoLauncher");
  mkdirSync(join(root, "studio"));
  copyFileSync("/bin/sleep", standIn);
  chmodSync(standIn, 0o755);
  const studioData = join(root, "studio/data");
  const studio = spawn(standIn, ["300"], {
    env: { ...env, TARVO_LAUNCHER_DATA_DIR: studioData, TARVO_LAUNCHER_CONFIG: join(root, "studio/mygame.json") },
    stdio: "ignore",
  });
  // The same stand-in in another session does not count.
  const elsewhere = spawn(standIn, ["300"], { env: { ...env, XDG_RUNTIME_DIR: join(root, "other") }, stdio: "ignore" });
  try {
    await waitFor("the stand-in", () => existsSync(`/proc/${studio.pid}/exe`) && readlinkSync(`/proc/${studio.pid}/exe`) === standIn);
    const run = runScript(runDemo, [build], env);
    assert.equal(await endedWithin(run, 60000), 1, run.output());
    const output = run.output();
    assert.match(output, /another Tarvo Launcher is open in this session/);
    assert.ok(output.includes(`process ${studio.pid}, configuration ${join(root, "studio/mygame.json")}, data folder ${studioData}`), output);
    assert.ok(!output.includes(`process ${elsewhere.pid}`), output);
    assert.match(output, /run make run again/);
    assert.ok(!existsSync(join(build, "demo")), "the demo was made anyway");
    assert.equal(runtime, env.XDG_RUNTIME_DIR);
  } finally {
    studio.kill();
    elsewhere.kill();
    rmSync(root, { recursive: true, force: true });
  }
});

test("a demo launcher that fails shows what it said, not the web engine's lines about the session bus", async () => {
  const { root, build, env } = demoRoot();
  // A launcher that fails the way a real one does: the web engine's complaints on standard
  // error, its own log lines on standard output, then an end with 101.
  const fake = join(build, "bin/TarvoLauncher");
  const busLine = "[1:1:1214/235959.000000:ERROR:bus.cc(407)] Failed to connect to the bus: Could not parse server address";
  writeFileSync(
    fake,
    [
      "#!/bin/sh",
      `for i in $(seq 20); do echo '${busLine}' >&2; done`,
      "echo '[2026-12-14][23:59:59][tarvo_launcher::shell][INFO] Tarvo Launcher 1.0.0 (live) started'",
      "echo '[2026-12-14][23:59:59][tarvo_launcher::shell][ERROR] the window could not be made: no GL context'",
      "echo 'Failed to setup app: the main window could not load its page' >&2",
      `echo '${busLine}' >&2`,
      "exit 101",
      "",
    ].join("\n"),
  );
  chmodSync(fake, 0o755);
  try {
    const run = runScript(runDemo, [build], env);
    assert.equal(await endedWithin(run, 120000), 101, run.output());
    const output = run.output();
    assert.match(output, /the launcher ended with status 101/);
    assert.ok(output.includes("[ERROR] the window could not be made: no GL context"), output);
    assert.ok(output.includes("Failed to setup app: the main window could not load its page"), output);
    assert.ok(!output.includes("Failed to connect to the bus"), output);
    assert.ok(!output.includes("[INFO]"), output);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
