import type { IconName } from "../Icon";

export type Tone = "sky" | "acc" | "coral" | "amber" | "mint";

// Colour, soft background and text-on-colour of each tone; "acc" follows the game's accent.
export const tones: Record<Tone, { color: string; soft: string; on: string }> = {
  sky: { color: "#7CC6FF", soft: "rgba(124,198,255,0.14)", on: "#0B2233" },
  acc: { color: "var(--tv-accent)", soft: "rgba(var(--tv-accent-rgb),0.14)", on: "var(--tv-on-accent)" },
  coral: { color: "#FF7B6E", soft: "rgba(255,123,110,0.14)", on: "#2E0906" },
  amber: { color: "#F5A95B", soft: "rgba(245,169,91,0.14)", on: "#241A05" },
  mint: { color: "#5DDDA8", soft: "rgba(93,221,168,0.14)", on: "#0E2A1F" },
};

export type ToastTone = "ok" | "info" | "err";

export const toastLooks: Record<ToastTone, { tone: Tone; icon: IconName }> = {
  ok: { tone: "mint", icon: "check" },
  info: { tone: "sky", icon: "info" },
  err: { tone: "coral", icon: "alert" },
};
