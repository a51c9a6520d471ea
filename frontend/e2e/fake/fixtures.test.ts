// The fake back-end's games are views as the launcher writes them: every key of the launcher's
// game view in its order, and a state of a known kind with that kind's keys.
import { expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { parseShape } from "../../scripts/gameViewTypes";
import { defaultFixtures } from ".";

const shape = parseShape(readFileSync(join(__dirname, "../../src/rail/gameViewShape.jsonl"), "utf8"));
const keysOf = (what: string, name: string) => shape.find((r) => r.what === what && r.name === name)?.fields?.map((f) => f.key);

it.each(defaultFixtures().games.map((g) => [g.id, g] as const))("game %s has the view's keys", (_, game) => {
  expect(Object.keys(game)).toEqual(keysOf("record", "GameView"));
  const state = game.state as Record<string, unknown>;
  expect(Object.keys(state)).toEqual(["kind", ...(keysOf("state", String(state.kind)) ?? ["<unknown kind>"])]);
});
