// The pages' types of a game's view, rendered from the launcher's print of its shape
// (`tarvo-headless game-view`, kept as src/rail/gameViewShape.jsonl). The launcher writes every
// key of a record, null for an absent value; a state is an object whose "kind" names it.

export interface ShapeField {
  key: string;
  type: string;
  nullable: boolean;
}

export interface ShapeRow {
  what: "enum" | "record" | "state";
  name: string;
  fields?: ShapeField[];
  values?: string[];
}

export const generatedHeader =
  "// Generated from the launcher's game view (`tarvo-headless game-view` > src/rail/gameViewShape.jsonl)\n" +
  "// by `npm run game-view-types`; do not edit. A test fails when the two differ.\n";

// "notInstalled" → "NotInstalledState".
export const stateTypeName = (kind: string) => `${kind.charAt(0).toUpperCase()}${kind.slice(1)}State`;

function typeText(type: string): string {
  if (type.startsWith("map:")) return `Record<string, ${typeText(type.slice(4))}>`;
  return type;
}

function fieldLines(fields: ShapeField[]): string[] {
  return fields.map((f) => `  ${f.key}: ${typeText(f.type)}${f.nullable ? " | null" : ""};`);
}

// The whole generated file.
export function renderGameViewTypes(rows: ShapeRow[]): string {
  const out: string[] = [generatedHeader];
  const states: string[] = [];
  for (const row of rows) {
    if (row.what === "enum") {
      out.push(`export type ${row.name} = ${(row.values ?? []).map((v) => JSON.stringify(v)).join(" | ")};`, "");
    } else if (row.what === "record") {
      out.push(`export interface ${row.name} {`, ...fieldLines(row.fields ?? []), "}", "");
    } else {
      const name = stateTypeName(row.name);
      states.push(name);
      out.push(`export interface ${name} {`, `  kind: ${JSON.stringify(row.name)};`, ...fieldLines(row.fields ?? []), "}", "");
      // The union follows its last variant, before the first record that uses it.
      const next = rows[rows.indexOf(row) + 1];
      if (!next || next.what !== "state") {
        out.push(`export type GameState = ${states.join(" | ")};`, "", `export type GameStateKind = GameState["kind"];`, "");
      }
    }
  }
  return out.join("\n").replace(/\n+$/, "\n");
}

// The print's lines, each one row.
export function parseShape(text: string): ShapeRow[] {
  return text
    .split("\n")
    .filter((line) => line.trim() !== "")
    .map((line) => JSON.parse(line) as ShapeRow);
}
