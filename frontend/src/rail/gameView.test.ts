// The generated types of a game's view are exactly what the generator makes of the launcher's
// print (gameViewShape.jsonl, itself checked against the launcher by tarvo-headless's tests).
import { expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { parseShape, renderGameViewTypes } from "../../scripts/gameViewTypes";

it("gameView.ts is the rendering of gameViewShape.jsonl", () => {
  const rows = parseShape(readFileSync(join(__dirname, "gameViewShape.jsonl"), "utf8"));
  expect(rows.filter((r) => r.what === "state").map((r) => r.name)).toContain("working");
  expect(readFileSync(join(__dirname, "gameView.ts"), "utf8")).toBe(renderGameViewTypes(rows));
});
