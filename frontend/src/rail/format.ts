// Sizes, speeds, durations, dates and times as the player reads them, in the page's default
// locale. Sizes count in units of 1,000 bytes, as the desktop's file manager does, and round up:
// a figure the player frees or makes room for is never short of what it names. A drive's free
// space rounds down (formatFreeSize): it never seems to hold more than it has. Speeds still
// count in units of 1,024 bytes, the unit the download limit is set in.

const MB = 1000 * 1000;
const GB = 1000 * MB;
const MiB = 1024 * 1024;

function roundHalfUp(value: number, decimals = 0): number {
  const scale = 10 ** decimals;
  // toFixed-style noise (1.05 * 10 = 10.499…) must not decide the direction.
  return Math.floor(value * scale + 0.5 + 1e-9) / scale;
}

function roundUp(value: number, decimals = 0): number {
  const scale = 10 ** decimals;
  const scaled = value * scale;
  // Float noise (1.1 * 10 = 11.000000000000002) must not add a step.
  return Math.ceil(scaled - Math.abs(scaled) * 1e-12) / scale;
}

function roundDown(value: number, decimals = 0): number {
  const scale = 10 ** decimals;
  const scaled = value * scale;
  // Float noise (0.29 * 100 = 28.999999999999996) must not take a step away.
  return Math.floor(scaled + Math.abs(scaled) * 1e-12) / scale;
}

function number(value: number, decimals: number): string {
  return value.toLocaleString(undefined, { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
}

// A size in whole MB, or in GB with the given decimals from 1 GB on; a count just under 1 GB
// that rounds up to 1,000 MB reads as the GB figure.
function sizeText(bytes: number, gbDecimals: number): string {
  const mb = roundUp(bytes / MB);
  if (bytes >= GB || mb >= 1000) return `${number(roundUp(bytes / GB, gbDecimals), gbDecimals)} GB`;
  return `${number(mb, 0)} MB`;
}

// As formatSize, rounded down: 64 MiB free reads 67 MB, not 68 MB, and 999.9 MB stays in MB.
export function formatFreeSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 MB";
  if (bytes < MB) return "< 1 MB";
  if (bytes >= GB) return `${number(roundDown(bytes / GB, 1), 1)} GB`;
  return `${number(roundDown(bytes / MB), 0)} MB`;
}

export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 MB";
  if (bytes < MB) return "< 1 MB";
  return sizeText(bytes, 1);
}

export function formatSizeFine(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 MB";
  return sizeText(bytes, 2);
}

export function formatSpeed(bytesPerSecond: number): string {
  return `${number(roundHalfUp(bytesPerSecond / MiB, 1), 1)} MB/s`;
}

function hoursAndMinutes(minutes: number): string {
  const h = Math.floor(minutes / 60);
  const r = minutes - h * 60;
  return r === 0 ? `${h} h` : `${h} h ${r} min`;
}

// An estimate not made yet (no speed measured, a stall) says so; "Almost done" only for none left.
export function formatTimeLeft(seconds?: number | null): string {
  if (seconds === undefined || seconds === null || !Number.isFinite(seconds)) return "Estimating…";
  if (seconds <= 0) return "Almost done";
  if (seconds < 50) return "Less than a minute left";
  const m = roundHalfUp(seconds / 60);
  if (m < 60) return `About ${m} min left`;
  return `About ${hoursAndMinutes(m)} left`;
}

export function formatDuration(milliseconds: number): string {
  const m = Math.max(0, roundHalfUp(milliseconds / 60000));
  if (!Number.isFinite(m) || m === 0) return "less than a minute";
  if (m < 60) return `${m} min`;
  return hoursAndMinutes(m);
}

function toDate(value: Date | string | null | undefined): Date | undefined {
  if (value === undefined || value === null || value === "") return undefined;
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

export function formatDate(text: string | null | undefined): string {
  const date = toDate(text);
  return date ? date.toLocaleDateString(undefined, { day: "numeric", month: "short", year: "numeric" }) : "";
}

export function formatTime(value: Date | string | null | undefined): string {
  const date = toDate(value);
  return date ? date.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" }) : "";
}
