// Writes the pages' game-view types from the launcher's print of the view's shape, read from
// standard input: `tarvo-headless game-view | npm run game-view-types`. Keeps the print as
// src/rail/gameViewShape.jsonl and renders src/rail/gameView.ts from it.
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseShape, renderGameViewTypes } from "./gameViewTypes";

const rail = join(dirname(fileURLToPath(import.meta.url)), "..", "src", "rail");
const text = readFileSync(0, "utf8");
const rows = parseShape(text);
if (rows.length === 0) throw new Error("no rows on standard input: pipe `tarvo-headless game-view` in");
writeFileSync(join(rail, "gameViewShape.jsonl"), rows.map((row) => JSON.stringify(row)).join("\n") + "\n");
writeFileSync(join(rail, "gameView.ts"), renderGameViewTypes(rows));
