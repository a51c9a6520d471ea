// What both idle benchmarks share: a game installed and ready on the session's download folder,
// and the processor time of TarvoLauncher's process tree read from /proc.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { headlessExe, packExe } from "../../e2e/lib/launcher.mjs";

export function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return undefined; // the process ended meanwhile
  }
}

// What a process of the tree is: "main", or the web engine process's --type.
export function role(pid, root) {
  if (pid === root) return "main";
  try {
    const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
    const type = args.find((a) => a.startsWith("--type="))?.slice(7) ?? readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    const sub = args.find((a) => a.startsWith("--utility-sub-type="))?.slice(19).split(".").at(-1);
    return sub ? `${type}:${sub}` : type;
  } catch {
    return "?";
  }
}

// Ticks of every process of the tree under `root`, by pid (with its role).
export function treeTicks(root) {
  const parents = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const s = stat(Number(entry));
    if (s) parents.set(Number(entry), s);
  }
  const found = new Map();
  const pending = [root];
  while (pending.length > 0) {
    const pid = pending.pop();
    const s = parents.get(pid);
    if (!s) continue;
    found.set(pid, { role: role(pid, root), ticks: s.ticks });
    for (const [child, cs] of parents) if (cs.parent === pid) pending.push(child);
  }
  return found;
}

// A game that is installed and ready: one small build published on the session's folder and
// installed with the engine, the settings naming its folder.
export function readyGame(session) {
  const { trustedKeys } = JSON.parse(readFileSync(session.config, "utf8"));
  const server = JSON.parse(readFileSync(session.config, "utf8")).cdn[0];
  const source = join(session.root, "source");
  mkdirSync(join(source, "bin"), { recursive: true });
  mkdirSync(join(source, "data"), { recursive: true });
  writeFileSync(join(source, "bin/mirandel"), "#!/bin/sh\nsleep 1\n", { mode: 0o755 });
  writeFileSync(join(source, "data/world.pak"), Buffer.alloc(256 * 1024, 7));
  const platform = `linux-${execFileSync("uname", ["-m"], { encoding: "utf8" }).trim()}`;
  const common = ["--server", server, "--game", "mirandel", "--platform", platform];
  execFileSync(packExe, ["build", ...common, "--build-id", "b1.0.0", "--version", "1.0.0", "--exe", "bin/mirandel", source], { stdio: "ignore" });
  execFileSync(packExe, ["channel", ...common, "--channel", "live", "--build-id", "b1.0.0", "--seq", "1", "--key", join(session.root, "e2e.key")], { stdio: "ignore" });
  const dir = join(session.root, "home", "Games", "Mirandel");
  execFileSync(headlessExe, ["install", "--source", server, "--key", `e2e=${trustedKeys[0].public}`, "--game", "mirandel", "--channel", "live", "--platform", platform, "--dir", dir], { stdio: "ignore" });
  mkdirSync(session.data, { recursive: true });
  writeFileSync(join(session.data, "settings.json"), JSON.stringify({ setupDone: true, games: { mirandel: { installDir: dir } } }));
}
