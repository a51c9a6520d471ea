// Node side of the fake back-end: the command table and the init script that a browser page
// runs before its own scripts.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

const here = dirname(fileURLToPath(import.meta.url));

export interface CommandRow {
  name: string;
  args: { key: string; kind: string }[];
}

export const commands: CommandRow[] = JSON.parse(readFileSync(join(here, "commands.json"), "utf8"));

function fixture(name: string): unknown {
  return JSON.parse(readFileSync(join(here, "fixtures", `${name}.json`), "utf8"));
}

// The fixtures a test may change before the page loads.
export interface Fixtures {
  settings: Record<string, unknown>;
  games: Record<string, unknown>[];
  misc: Record<string, unknown>;
}

export function defaultFixtures(): Fixtures {
  return {
    settings: fixture("settings") as Fixtures["settings"],
    games: fixture("games") as Fixtures["games"],
    misc: fixture("misc") as Fixtures["misc"],
  };
}

// The init script: the set-up, then the fake itself.
export function fakeInitScript(fixtures: Fixtures = defaultFixtures()): string {
  const setup = JSON.stringify({ commands, fixtures });
  return `window.__TARVO_FAKE_SETUP__ = ${setup};\n${readFileSync(join(here, "backend.js"), "utf8")}`;
}
