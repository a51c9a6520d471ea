// The fake back-end answers the same commands, in the same order and with the same argument keys
// and kinds, as the launcher's command layer, read from `tarvo-headless commands` of the build
// (skipped when there is no build); the api table is checked against the fake's table in the
// unit suite.
import { expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { commands } from "./fake";
import { repoDir } from "./harness/paths";

const headless = join(repoDir, process.env.TARVO_BUILD_DIR ?? "build", "tools/tarvo-headless/tarvo-headless");

// Skipped only where nothing is built: a built tool that fails to list its commands fails the test.
it.skipIf(!existsSync(headless))("matches the launcher's command table, names and argument keys", () => {
  const listing = execFileSync(headless, ["commands"], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  // One JSON object per line, in the table's order.
  const rows = listing
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => JSON.parse(line) as { name: string; args: { key: string; kind: string }[] });
  expect(rows.map((r) => r.name)).toEqual(commands.map((c) => c.name));
  for (const [i, c] of commands.entries()) {
    expect(rows[i].args, c.name).toEqual(c.args.map((a) => ({ key: a.key, kind: a.kind })));
  }
});
