// The values the settings page's controls show and send, kept apart from the page so their
// arithmetic can be read and tested on its own.

export interface LanguageOption {
  id: string;
  label: string;
  available: boolean;
}

export const languageOptions: readonly LanguageOption[] = [
  { id: "en", label: "English", available: true },
  { id: "zh", label: "简体中文", available: false },
  { id: "ja", label: "日本語", available: false },
  { id: "ko", label: "한국어", available: false },
];

// The label of the stored language: an empty id means English, an unknown one shows English.
export function languageLabel(language: string | null | undefined): string {
  const id = language ? language : "en";
  return languageOptions.find((o) => o.id === id)?.label ?? "English";
}

export const limitOnKbps = 10 * 1024;
const maxLimitMb = 100;

// The speed limit in whole MB/s as the stepper shows it (never below 1).
export function limitMb(kbps: number): number {
  return Math.max(1, Math.round(kbps / 1024));
}

// What the stepper's "Lower" and "Raise" send, in KiB per second.
export function lowerLimit(kbps: number): number {
  return Math.max(1, limitMb(kbps) - 1) * 1024;
}

export function raiseLimit(kbps: number): number {
  return Math.min(maxLimitMb, limitMb(kbps) + 1) * 1024;
}

export const maxConnections = 16;

export function fewerConnections(connections: number): number {
  return Math.max(1, connections - 1);
}

// Null while the stored value is already at or past the top: "More" must never lower it.
export function moreConnections(connections: number): number | null {
  return connections >= maxConnections ? null : Math.min(maxConnections, connections + 1);
}
