// What the wizard's folder step says about a folder and how it maps folders to drives. Drives
// are mounted file systems named by their mount point; a folder belongs to the drive whose mount
// point is its longest prefix at a "/" boundary.
import { formatFreeSize, formatSize } from "../../rail";

// The back-end's verdict on a folder (check_install_dir).
export interface InstallDirCheck {
  path: string;
  freeBytes: number;
  requiredBytes: number;
  enoughSpace: boolean;
  writable: boolean;
  systemFolder: boolean;
  existingInstall: boolean;
  notEmpty: boolean;
  problem?: string | null;
  // With a space problem: what the disk must have free (the game and the room beside it) and
  // the mount point of the disk the folder is on.
  neededBytes?: number | null;
  volume?: string | null;
  // The room the space rule asks for whatever the verdict: the game and room for its updates.
  roomBytes?: number;
  [key: string]: unknown;
}

// One mounted file system (list_drives).
export interface DriveInfo {
  root: string;
  label: string;
  freeBytes: number;
  totalBytes: number;
}

export type FolderTone = "err" | "warn" | "info";

export interface FolderMessage {
  tone: FolderTone;
  title: string;
  body: string;
}

export const defaultFolderTail = "TarvoGames/Mirandel";

const trimEnd = (path: string) => (path.length > 1 ? path.replace(/\/+$/, "") : path);

// Whether the folder lies on (or is) the mount point.
function onMount(folder: string, root: string): boolean {
  const mount = trimEnd(root);
  if (mount === "/") return folder.startsWith("/");
  return folder === mount || folder.startsWith(`${mount}/`);
}

// The drive that holds the folder: the longest matching mount point, or none.
export function driveOf<D extends DriveInfo>(folder: string, drives: readonly D[]): D | undefined {
  let best: D | undefined;
  for (const drive of drives) {
    if (!onMount(folder, drive.root)) continue;
    if (!best || trimEnd(drive.root).length > trimEnd(best.root).length) best = drive;
  }
  return best;
}

// The last two components of the suggested folder: what a drive click puts under a mount point.
export function folderTailOf(suggestion: string): string | undefined {
  const parts = suggestion.split("/").filter((p) => p !== "");
  return parts.length >= 2 ? parts.slice(-2).join("/") : undefined;
}

// The folder a click on the drive chooses: the suggestion when it lies on that drive, else the
// mount point with the tail under it.
export function folderForDrive(drive: DriveInfo, drives: readonly DriveInfo[], suggestion: string, tail: string): string {
  if (suggestion && driveOf(suggestion, drives) === drive) return suggestion;
  const mount = trimEnd(drive.root);
  return mount.endsWith("/") ? `${mount}${tail}` : `${mount}/${tail}`;
}

// "{free} free of {total}", the total's first ".0 GB" written " GB".
export function driveSpaceText(drive: DriveInfo): string {
  return `${formatFreeSize(drive.freeBytes)} free of ${formatSize(drive.totalBytes).replace(".0 GB", " GB")}`;
}

// The used share of the drive in per cent, one decimal.
export function driveUsedPercent(drive: DriveInfo): string {
  if (!(drive.totalBytes > 0)) return "0.0";
  const used = Math.min(1, Math.max(0, 1 - drive.freeBytes / drive.totalBytes));
  return (used * 100).toFixed(1);
}

// The message for a checked folder, first match wins; none without a check or when all is well.
export function installFolderMessage(
  check: InstallDirCheck | null,
  gameName: string,
  drives: readonly DriveInfo[],
): FolderMessage | null {
  if (!check) return null;
  const required = check.requiredBytes ?? 0;
  const free = check.freeBytes ?? 0;
  const problem = check.problem ? check.problem : "";
  if (check.systemFolder) {
    return { tone: "err", title: "That’s a system folder", body: "Choose another folder so updates don’t need admin rights." };
  }
  // The check's own sentence says what is wrong with the folder (the home folder itself, a path
  // that is not a full path, a whole drive, a folder another account owns…); a write failure is
  // only one of them.
  if (!check.writable && problem) return { tone: "err", title: "Pick another folder", body: problem };
  // The room the space rule asks for, margin and all: the game's size alone could read as if it
  // fitted in what is free.
  const room =
    typeof check.neededBytes === "number" ? check.neededBytes : (check.roomBytes ?? 0) > 0 ? check.roomBytes! : required;
  // The check names the need only when space is what it refused for; any other sentence it gives
  // (a drive nothing may run from, another game's folder…) comes first, and a disk short of
  // space as well is said after it.
  if (!check.enoughSpace && (!problem || typeof check.neededBytes === "number")) {
    // The disk the check measured: a folder on a disk the drive list leaves out is not on the
    // listed drive whose mount point happens to be a prefix of it.
    const drive = check.volume || driveOf(check.path, drives)?.root || "this drive";
    return {
      tone: "err",
      title: `Not enough space on ${drive}`,
      body: `Needs about ${formatSize(room)}, only ${formatFreeSize(free)} free. Pick another drive.`,
    };
  }
  if (problem) {
    const short = check.enoughSpace
      ? ""
      : ` The drive is also short of space: it needs about ${formatSize(room)}, only ${formatFreeSize(free)} free.`;
    return { tone: "err", title: "Pick another folder", body: problem + short };
  }
  if (check.existingInstall) {
    return { tone: "info", title: `Found ${gameName} here`, body: "We’ll check the files and only download what’s different." };
  }
  if (required > 0 && free < required * 1.25) {
    return {
      tone: "warn",
      title: "It fits, but only just",
      body: `Updates need a little extra room. We suggest at least ${formatSize(required * 1.25)} free.`,
    };
  }
  if (check.notEmpty) {
    return {
      tone: "info",
      title: "This folder already has files",
      body: "That’s fine. We only add the game’s own files and never touch the rest.",
    };
  }
  return null;
}

export const folderTones: Record<FolderTone, { color: string; background: string; border: string }> = {
  err: { color: "#FF7B6E", background: "rgba(255,123,110,0.10)", border: "rgba(255,123,110,0.35)" },
  warn: { color: "#F5A95B", background: "rgba(245,169,91,0.10)", border: "rgba(245,169,91,0.35)" },
  info: { color: "#7CC6FF", background: "rgba(124,198,255,0.10)", border: "rgba(124,198,255,0.35)" },
};
