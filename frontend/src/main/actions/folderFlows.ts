// The flows that act on the game's files from the settings page and the home page's menu:
// verify, move and uninstall, each behind the guard that keeps them away from a running game.
// They run on the UI thread with the shell's dialog and toasts.
import { formatSize } from "../../rail";
import { api } from "../api";
import { errorText } from "../errorText";
import type { DialogSpec } from "../shell/InfoDialog";
import type { Page } from "../shell/ShellContext";
import type { ToastAction, ToastOptions } from "../shell/toasts";
import type { ToastTone } from "../shell/tones";
import type { GameView } from "../types";

export interface FlowShell {
  openDialog: (spec: DialogSpec) => void;
  showToast: (tone: ToastTone, title: string, body?: string, action?: ToastAction, options?: ToastOptions) => void;
  setPage: (page: Page) => void;
}

const failed = (shell: FlowShell, title: string) => (error: unknown) => shell.showToast("err", title, errorText(error));

// True (and the "game is running" dialog shown) while the game plays: files stay untouched then.
export function gameRunningGuard(shell: FlowShell, game: GameView | null): boolean {
  if (game?.state?.kind !== "playing") return false;
  shell.openDialog({
    tone: "sky",
    icon: "gamepad",
    title: "The game is running",
    body: `Close ${game?.name ?? "the game"} first, then we can update, repair or move files.`,
    primary: { label: "OK", tone: "acc" },
  });
  return true;
}

// Verify & repair: the home page shows the check's progress.
export function verifyFlow(shell: FlowShell, game: GameView | null): void {
  if (!game || gameRunningGuard(shell, game)) return;
  shell.setPage("home");
  api.startRepair(game.id).catch(failed(shell, "Couldn’t start the check"));
}

// Where the move's picker opens: the folder that holds the game's folder, so the new one is
// chosen beside it; none (the picker's own choice) when the game has no full path.
export function moveStartFolder(installDir: string | null | undefined): string | null {
  if (!installDir?.startsWith("/")) return null;
  const trimmed = installDir.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  return cut <= 0 ? "/" : trimmed.slice(0, cut);
}

// The folder step of a move: pick the new folder, then move there. A dismissed picker and a
// move into the folder the game already lives in say nothing.
export async function moveToPickedFolder(shell: FlowShell, game: GameView): Promise<void> {
  let path: unknown;
  try {
    path = await api.pickFolder("Choose a new folder for the game", moveStartFolder(game.installDir));
  } catch {
    return;
  }
  if (typeof path !== "string" || path === "") return;
  try {
    const outcome = (await api.moveInstall(game.id, path)) as { kind?: string } | null;
    if (outcome?.kind === "moved") shell.showToast("ok", "Moved", `${game.name} is now in ${path}.`);
    else if (outcome?.kind === "started") {
      shell.showToast(
        "info",
        "Moving the game",
        "Files are copied from the old folder, so nothing is downloaded. You can’t play while it moves.",
      );
    }
  } catch (error) {
    // A move whose old copy's drive is away for good blocks every new move: the game may stay
    // where it now runs, the copy's folder left to the player.
    const text = errorText(error);
    if (text.startsWith("The copy of the game left in ") && text.endsWith("or keep the game where it is now.")) {
      shell.openDialog({
        tone: "sky",
        icon: "folderMove",
        title: "An old copy is in the way",
        body: text,
        primary: {
          label: "Keep the game here",
          tone: "acc",
          run: () =>
            void api.forgetOldCopy(game.id).then(
              () => shell.showToast("ok", "Kept here", `${game.name} stays in ${game.installDir ?? "its folder"}.`),
              failed(shell, "Couldn’t keep the game here"),
            ),
        },
        secondary: { label: "Cancel" },
      });
      return;
    }
    failed(shell, "Couldn’t move the game")(error);
  }
}

// The move dialog, with the size of what the move carries: the player's own files (saves,
// replays, mods) go along with the build, so the launcher measures the folder; the build's own
// size only when it cannot.
export async function moveFlow(shell: FlowShell, game: GameView | null): Promise<void> {
  if (!game || gameRunningGuard(shell, game)) return;
  const measured = await api.moveSize(game.id).catch(() => null);
  const bytes = typeof measured === "number" ? measured : game.installed?.installedBytes ?? 0;
  shell.openDialog({
    tone: "sky",
    icon: "folderMove",
    title: "Move the game",
    // What the move does: the player's files go along only from a folder that was the game's
    // alone when it was installed; from any other folder they stay, and the move's end names them.
    body: "Pick a new folder. We’ll move the game there, with your saves and other files in its folder if it was installed in a folder of its own; if not, they stay where they are and we’ll tell you what stayed. You can’t play while it moves.",
    rows: [
      { k: "Now in", v: game.installDir ?? "" },
      { k: "Size", v: formatSize(bytes) },
    ],
    primary: { label: "Choose folder…", tone: "acc", run: () => void moveToPickedFolder(shell, game) },
    secondary: { label: "Cancel" },
  });
}

// The "Uninstalled" toast's body: the game is gone, and what of the player's stayed in its folder
// (the launcher never deletes it) is named with where it is and its size.
export function uninstalledText(name: string, answer: unknown): string {
  const removed = `${name} was removed from this PC.`;
  const left = (answer as { left?: { folder?: unknown; names?: unknown; count?: unknown; bytes?: unknown } } | null)?.left;
  const names = Array.isArray(left?.names) ? left.names.filter((n): n is string => typeof n === "string") : [];
  const count = typeof left?.count === "number" ? left.count : names.length;
  if (!left || typeof left.folder !== "string" || names.length === 0) return removed;
  const more = count - names.length;
  const listed = more > 0 ? `${names.join(", ")} and ${more} more` : names.length === 1 ? names[0] : `${names.slice(0, -1).join(", ")} and ${names.at(-1)}`;
  const size = typeof left.bytes === "number" ? ` (${formatSize(left.bytes)})` : "";
  return `${removed} Your own files stayed in ${left.folder}: ${listed}${size}.`;
}

// The toast of an uninstall that answered no success. Its sentence says first whether the game
// went all the same (its files, or all but the launcher's own folder) and then what stayed on the
// disk, the player's own files among it: titled by what happened, and kept in sight until the
// player dismisses it, since it names what to look after.
export function uninstallFailedToast(error: unknown): { tone: ToastTone; title: string; body: string } {
  const body = errorText(error);
  const gone = body.startsWith("The game was uninstalled, but ") || body.startsWith("The game is no longer installed, but ");
  return gone ? { tone: "info", title: "Uninstalled, but files were left", body } : { tone: "err", title: "Couldn’t uninstall", body };
}

export function uninstallFlow(shell: FlowShell, game: GameView | null): void {
  if (!game || gameRunningGuard(shell, game)) return;
  shell.openDialog({
    tone: "coral",
    icon: "trash",
    title: `Uninstall ${game.name}?`,
    body: `This frees up ${formatSize(game.installed?.installedBytes ?? 0)}. Your account, friends and apartment are saved online.`,
    rows: [{ k: "Folder", v: game.installDir ?? "" }],
    primary: {
      label: "Uninstall",
      tone: "coral",
      run: () =>
        void api.uninstallGame(game.id).then(
          (answer) => shell.showToast("ok", "Uninstalled", uninstalledText(game.name, answer)),
          (error) => {
            const toast = uninstallFailedToast(error);
            shell.showToast(toast.tone, toast.title, toast.body, undefined, { stays: true });
          },
        ),
    },
    secondary: { label: "Cancel" },
  });
}
