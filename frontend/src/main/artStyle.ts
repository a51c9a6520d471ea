import type { CSSProperties } from "react";

// The CSS string form of a URL: quoted, with quotes, backslashes and line breaks escaped so a
// server's text can never leave the url("…").
function cssUrl(url: string): string {
  const escaped = url.replace(/[\\"\n\r\f]/g, (c) => (c === "\\" || c === '"' ? `\\${c}` : `\\${c.charCodeAt(0).toString(16)} `));
  return `url("${escaped}")`;
}

// A cover background of the art, at its focus point or centred; null without art.
export function artStyle(url: string | null | undefined, focus?: string | null): CSSProperties | null {
  if (!url) return null;
  return {
    backgroundImage: cssUrl(url),
    backgroundSize: "cover",
    backgroundPosition: focus ? focus : "center",
  };
}
