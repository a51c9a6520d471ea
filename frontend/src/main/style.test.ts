// The style sheet's tokens: all 42, in their order, on :root; nothing keys on attributes but
// the build tools' data-qa-panel.
import { expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";

// The whole sheet as it cascades: main.css with its feature sheets put in place.
function sheet(file: string): string {
  return readFileSync(file, "utf8").replace(/@import "(\.[^"]+)";/g, (_, path: string) => sheet(join(dirname(file), path)));
}

// The rules only: no font imports, no comments.
const css = sheet(join(__dirname, "main.css"))
  .replace(/@import[^;]*;/g, "")
  .replace(/\/\*[\s\S]*?\*\//g, "");

it("declares the 42 tokens on :root in order", () => {
  const root = css.match(/:root\s*{([^}]*)}/)![1];
  const names = [...root.matchAll(/(--tv-[a-z0-9-]+):/g)].map((m) => m[1]);
  expect(names).toEqual([
    "--tv-ink-950", "--tv-ink-900", "--tv-ink-800", "--tv-ink-700", "--tv-ink-600",
    "--tv-glass", "--tv-glass-strong", "--tv-glass-border", "--tv-hairline", "--tv-scrim",
    "--tv-text", "--tv-text-2", "--tv-text-3", "--tv-text-disabled",
    "--tv-accent", "--tv-accent-rgb", "--tv-accent-hover", "--tv-accent-press", "--tv-on-accent",
    "--tv-sky", "--tv-sky-hover", "--tv-on-sky", "--tv-mint", "--tv-coral", "--tv-on-coral", "--tv-amber",
    "--tv-font-display", "--tv-font-ui", "--tv-font-mono",
    "--tv-r-xs", "--tv-r-sm", "--tv-r-md", "--tv-r-lg", "--tv-r-xl", "--tv-r-pill",
    "--tv-sh-sm", "--tv-sh-md", "--tv-sh-lg", "--tv-sh-accent", "--tv-ease-out", "--tv-ease-spring", "--tv-art",
  ]);
  expect(root).toContain("--tv-accent-rgb: 255, 201, 64;");
  expect(root).toContain("--tv-scrim: linear-gradient(90deg, rgba(13,11,18,.78) 0%, rgba(13,11,18,.2) 55%, rgba(13,11,18,0) 100%);");
});

it("keys on no attribute other than data-qa-panel, and names every class and keyframe tv-", () => {
  const attributes = [...css.matchAll(/\[([a-z-]+)/g)].map((m) => m[1]);
  expect(attributes.filter((a) => a !== "data-qa-panel")).toEqual([]);
  const classes = new Set([...css.replace(/url\([^)]*\)/g, "").matchAll(/\.([a-zA-Z][\w-]*)/g)].map((m) => m[1]));
  const variants = ["on", "sel", "open", "danger", "ghost", "lg", "xl", "sky", "accent", "small", "flat", "info", "warning", "blocked", "close", "secondary", "required", "installed", "soon", "disabled", "sep", "eta", "resume", "cancel", "bad", "last", "has-new", "chosen", "grow", "ok", "new", "live", "qa", "unread", "player", "team", "amber", "mint", "muted"];
  expect([...classes].filter((c) => !c.startsWith("tv-") && !variants.includes(c))).toEqual([]);
  const keyframes = [...css.matchAll(/@keyframes ([\w-]+)/g)].map((m) => m[1]);
  expect(keyframes).toEqual(["tv-spin", "tv-indet", "tv-rise", "tv-pop", "tv-shimmer", "tv-qa-in", "tv-qa-glow", "tv-qa-pop"]);
});
