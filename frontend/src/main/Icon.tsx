import type { CSSProperties } from "react";

// Outline glyphs on a 24-unit square, drawn for this launcher. Each is one or more path
// descriptions; the service marks are simplified outlines, not the services' own files.
const glyphs = {
  download: ["M12 3v11", "M7.5 9.5 12 14l4.5-4.5", "M4 15v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3"],
  play: ["M8 5.5v13a1 1 0 0 0 1.5.9l10-6.5a1 1 0 0 0 0-1.8l-10-6.5A1 1 0 0 0 8 5.5z"],
  pause: ["M8 5v14", "M16 5v14"],
  retry: ["M20 12a8 8 0 1 1-2.34-5.66", "M20 4v5h-5"],
  gamepad: ["M7 8h10a4 4 0 0 1 4 4v2a3 3 0 0 1-5.2 2l-1.3-1.5h-5l-1.3 1.5A3 3 0 0 1 3 14v-2a4 4 0 0 1 4-4z", "M8 11v3", "M6.5 12.5h3", "M15.5 12h.01", "M17.5 13.5h.01"],
  wrench: ["M14.7 6.3a4 4 0 0 0 5 5l-8.4 8.4a2.1 2.1 0 0 1-3-3l8.4-8.4a4 4 0 0 0-2-2z"],
  spin: ["M12 3a9 9 0 1 1-9 9"],
  shieldCheck: ["M12 3l7 3v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6z", "M9 12l2 2 4-4"],
  shieldAlert: ["M12 3l7 3v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6z", "M12 8v4", "M12 16h.01"],
  folderOpen: ["M3 7a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1", "M3 7v11a1 1 0 0 0 1 1h13.5a1 1 0 0 0 1-.8L21 11H7.5a1 1 0 0 0-1 .8L4 19"],
  folderMove: ["M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z", "M8 13h7", "M12.5 10.5 15 13l-2.5 2.5"],
  folder: ["M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"],
  trash: ["M4 7h16", "M9 7V4h6v3", "M6 7l1 13h10l1-13", "M10 11v5", "M14 11v5"],
  gear: ["M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z", "M12 2.5v3", "M12 18.5v3", "M2.5 12h3", "M18.5 12h3", "M5.3 5.3l2.1 2.1", "M16.6 16.6l2.1 2.1", "M5.3 18.7l2.1-2.1", "M16.6 7.4l2.1-2.1"],
  wifiOff: ["M3 3l18 18", "M5 12.5a10 10 0 0 1 4-2.3", "M2 9a15 15 0 0 1 5-3", "M15 10.3a10 10 0 0 1 4 2.2", "M12 5a15 15 0 0 1 10 4", "M8.5 16a5 5 0 0 1 7 0", "M12 20h.01"],
  x: ["M6 6l12 12", "M18 6 6 18"],
  check: ["M5 12.5l4.5 4.5L19 7"],
  info: ["M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z", "M12 11v5", "M12 8h.01"],
  alert: ["M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z", "M12 7.5v5", "M12 16h.01"],
  triangle: ["M10.3 4.2 2.5 18a2 2 0 0 0 1.7 3h15.6a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z", "M12 9.5v4", "M12 17h.01"],
  drive: ["M3 14l2.6-7.4A2 2 0 0 1 7.5 5h9a2 2 0 0 1 1.9 1.6L21 14", "M3 14h18v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z", "M7 17h.01", "M11 17h.01"],
  chevronLeft: ["M15 5l-7 7 7 7"],
  chevronRight: ["M9 5l7 7-7 7"],
  chevronDown: ["M5 9l7 7 7-7"],
  arrowRight: ["M4 12h16", "M14 6l6 6-6 6"],
  more: ["M5 12h.01", "M12 12h.01", "M19 12h.01"],
  copyPlus: ["M9 9h11v11H9z", "M5 15H4V4h11v1", "M14.5 12v5", "M12 14.5h5"],
  bug: ["M8 9a4 4 0 0 1 8 0v6a4 4 0 0 1-8 0z", "M12 11v8", "M4 13h4", "M16 13h4", "M5 8l3 2", "M19 8l-3 2", "M5 19l3-2", "M19 19l-3-2", "M9.5 5.5 8 3.5", "M14.5 5.5 16 3.5"],
  copy: ["M9 9h11v11H9z", "M5 15H4V4h11v1"],
  external: ["M14 4h6v6", "M20 4l-9 9", "M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"],
  discord: ["M7 6.5C8.5 5.8 10 5.5 12 5.5s3.5.3 5 1c1.8 2.6 2.7 5.5 2.8 8.7-1.3 1.2-2.8 2-4.3 2.4l-1-1.8", "M7 6.5C5.2 9.1 4.3 12 4.2 15.2c1.3 1.2 2.8 2 4.3 2.4l1-1.8", "M7.5 15.5c3 1.3 6 1.3 9 0", "M9.5 12h.01", "M14.5 12h.01"],
  globe: ["M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z", "M3 12h18", "M12 3c2.5 2.6 3.7 5.6 3.7 9s-1.2 6.4-3.7 9c-2.5-2.6-3.7-5.6-3.7-9S9.5 5.6 12 3z"],
  facebook: ["M14 8h2.5V4.5H14a4 4 0 0 0-4 4V11H7.5v3.5H10V21h3.5v-6.5H16l.5-3.5h-3V8.5a.5.5 0 0 1 .5-.5z"],
  instagram: ["M7 3h10a4 4 0 0 1 4 4v10a4 4 0 0 1-4 4H7a4 4 0 0 1-4-4V7a4 4 0 0 1 4-4z", "M12 16a4 4 0 1 0 0-8 4 4 0 0 0 0 8z", "M17.5 6.5h.01"],
  tiktok: ["M13 3v12.5a3.5 3.5 0 1 1-3.5-3.5", "M13 3c.4 2.8 2.3 4.6 5 5"],
} as const;

export type IconName = keyof typeof glyphs;
export const iconNames = Object.keys(glyphs) as IconName[];

export interface IconProps {
  name: IconName;
  size?: number;
  stroke?: number;
  fill?: boolean;
  color?: string;
  className?: string;
  style?: CSSProperties;
}

export function Icon({ name, size = 18, stroke = 2, fill = false, color, className, style }: IconProps) {
  const paint = color ?? "currentColor";
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill={fill ? paint : "none"}
      stroke={fill ? "none" : paint}
      strokeWidth={stroke}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className}
      style={style}
      aria-hidden="true"
      focusable="false"
    >
      {glyphs[name].map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}
