// The fake back-end answers the same commands, with the same argument keys, as the launcher's
// command layer, read from `tarvo-headless commands` of the build. Until the build has that
// command this test is skipped; the api table is checked against the fake's table in the unit
// suite.
import { expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { commands } from "./fake";
import { repoDir } from "./harness/paths";

const headless = join(repoDir, process.env.TARVO_BUILD_DIR ?? "build", "tools/tarvo-headless/tarvo-headless");

function launcherCommands(): string | null {
  if (!existsSync(headless)) return null;
  try {
    return execFileSync(headless, ["commands"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return null;
  }
}

const listing = launcherCommands();

it.skipIf(listing === null)("matches the launcher's command table, names and argument keys", () => {
  // One JSON object per line: the command's name and its arguments, each with its key.
  const rows = listing!
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => JSON.parse(line) as { name: string; args: { key: string }[] });
  const launcher = new Map(rows.map((row) => [row.name, row.args.map((a) => a.key)]));
  expect([...launcher.keys()].sort()).toEqual(commands.map((c) => c.name).sort());
  for (const c of commands) {
    const words = launcher.get(c.name)!;
    expect(c.args.map((a) => a.key).filter((k) => !words.includes(k)), c.name).toEqual([]);
  }
});
