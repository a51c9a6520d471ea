// The game's own accent colour: the page derives its hover, pressed, text-on-accent and glow
// colours from it and restyles itself through six variables on the root element.

export const accentVariableNames = [
  "--tv-accent",
  "--tv-accent-rgb",
  "--tv-accent-hover",
  "--tv-accent-press",
  "--tv-on-accent",
  "--tv-sh-accent",
] as const;

export type AccentVariables = Record<(typeof accentVariableNames)[number], string>;

type Rgb = [number, number, number];

const hex2 = (n: number) => n.toString(16).padStart(2, "0");

// Per channel: this colour's share f of `a`, the rest of `b`; halves round up.
function mix(a: Rgb, b: Rgb, f: number): string {
  return `#${a.map((c, i) => hex2(Math.floor(c * f + b[i] * (1 - f) + 0.5 + 1e-9))).join("")}`;
}

// WCAG 2.0 relative luminance.
export function relativeLuminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

// The six variables for an accent text; null when it is missing, malformed, or the default
// accent (whose hand-set values in the style sheet stay in force).
export function accentVariables(accent: string | null | undefined): AccentVariables | null {
  if (typeof accent !== "string" || !/^#[0-9a-fA-F]{6}$/.test(accent)) return null;
  if (accent.toUpperCase() === "#FFC940") return null;
  const rgb: Rgb = [1, 3, 5].map((i) => parseInt(accent.slice(i, i + 2), 16)) as Rgb;
  const channels = rgb.join(", ");
  return {
    "--tv-accent": accent,
    "--tv-accent-rgb": channels,
    "--tv-accent-hover": mix(rgb, [255, 255, 255], 0.8),
    "--tv-accent-press": mix(rgb, [0, 0, 0], 0.88),
    "--tv-on-accent": relativeLuminance(rgb) > 0.22 ? mix(rgb, [13, 11, 18], 0.12) : "#FFFFFF",
    "--tv-sh-accent": `0 8px 28px rgba(${channels}, 0.35)`,
  };
}

// Sets the six variables on the element, or removes all of them so the style sheet's defaults
// apply. Called by the shell on the document's root whenever the selected game's accent changes.
export function applyAccent(element: HTMLElement, accent: string | null | undefined): void {
  const vars = accentVariables(accent);
  for (const name of accentVariableNames) {
    if (vars) element.style.setProperty(name, vars[name]);
    else element.style.removeProperty(name);
  }
}
