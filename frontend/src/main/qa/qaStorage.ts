// The two choices of the build tools that outlive the home page and the launcher: whether the
// panel is open and which newer build the player put off with "Later". Web Storage that cannot
// be read counts as nothing stored; a failed write is ignored.

export const openKey = "tarvo.qaPanelOpen";
export const laterKey = "tarvo.qaNoticeLater";

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function read(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Storage off or full: the choice holds for this page only.
  }
}

// Called by the build tools when they mount with the home page.
export function readPanelOpen(): boolean {
  return read(openKey) === "1";
}

// Called on every change of the open flag.
export function writePanelOpen(open: boolean): void {
  write(openKey, open ? "1" : "0");
}

export function readLaterBuild(): string | null {
  return read(laterKey);
}

export function writeLaterBuild(buildId: string): void {
  write(laterKey, buildId);
}
