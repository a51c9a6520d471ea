import { formatSize, formatSizeFine, formatTime } from "../../rail";
import { api } from "../api";
import { startFailureToast } from "../errorText";
import type { ActionKind } from "../home/actionModel";
import { openWebLink } from "../openWebLink";
import type { DialogSpec } from "../shell/InfoDialog";
import type { ToastAction } from "../shell/toasts";
import type { ToastTone } from "../shell/tones";
import type { GameView } from "../types";

// What the flows need of the shell.
export interface ActionHost {
  game: () => GameView | null;
  showToast: (tone: ToastTone, title: string, body?: string, action?: ToastAction) => void;
  errorToast: (title: string) => (error: unknown) => void;
  openDialog: (spec: DialogSpec) => void;
  setLaunching: (on: boolean) => void;
  // The setup wizard in its again mode, which starts at the folder step.
  openWizardAgain: () => void;
}

export interface PlayOutcome {
  kind: string;
  version?: string;
  downloadBytes?: number;
  message?: string;
  endsAt?: string | null;
  files?: number;
  copies?: number;
}

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

// The main road's flows: the main action, play and its outcomes, and the cancel confirmation.
// One instance lives with the shell for the window's lifetime; every method runs on the page's
// thread and acts on the shell's current game.
export class GameActions {
  constructor(private readonly host: ActionHost) {}

  // The home page's main action by kind.
  runMainAction = (kind: ActionKind): void => {
    const game = this.host.game();
    if (!game) return;
    const failed = this.host.errorToast("That didn’t work");
    switch (kind) {
      case "install":
        if (game.installDir) api.startInstall(game.id).catch(failed);
        else this.host.openWizardAgain();
        return;
      case "update":
        api.startUpdate(game.id).catch(failed);
        return;
      case "play":
        void this.playGame();
        return;
      case "pause":
        api.pauseJob(game.id).catch(failed);
        return;
      case "resume":
        api.resumeJob(game.id).catch(failed);
        return;
      case "retry":
        // An error that names the job it stopped (in this window's lifetime or before the
        // launcher started) resumes that job; any other (a check's, a sentence told outside a
        // job) is dismissed and the game checked again.
        if (game.state?.kind === "error" && typeof game.state.job === "string") api.resumeJob(game.id).catch(failed);
        else
          api
            .dismissError(game.id)
            .then(() => api.refreshGame(game.id))
            .catch(failed);
        return;
      default:
        return;
    }
  };

  // The play request; the launching flag is up until its answer or failure.
  playGame = async (): Promise<void> => {
    const game = this.host.game();
    if (!game) return;
    this.host.setLaunching(true);
    try {
      const outcome = (await api.play(game.id)) as PlayOutcome;
      this.handlePlayOutcome(outcome);
    } catch (error) {
      this.startFailed("Couldn’t start the game")(error);
    } finally {
      this.host.setLaunching(false);
    }
  };

  // A failure of a request that starts the game: its toast says once what failed.
  private startFailed = (title: string) => (error: unknown): void => {
    const toast = startFailureToast(error, title);
    this.host.showToast("err", toast.title, toast.body);
  };

  // The answer to a play outcome, from play, play_another, end_stuck_game or the tray's event.
  handlePlayOutcome = (outcome: PlayOutcome | null | undefined): void => {
    const game = this.host.game();
    if (!game || !outcome) return;
    const { showToast, openDialog, errorToast } = this.host;
    switch (outcome.kind) {
      case "updateRequired": {
        const size = formatSize(num(outcome.downloadBytes));
        openDialog({
          tone: "sky",
          icon: "download",
          title: "A new update is required to play",
          body: `Version ${outcome.version ?? ""} is out. Update now and you’ll be back in the city in no time.`,
          rows: [{ k: "Download", v: size }],
          primary: {
            label: `Update now · ${size}`,
            tone: "sky",
            run: () => void api.startUpdate(game.id).catch(errorToast("Couldn’t start the update")),
          },
          secondary: { label: "Later" },
        });
        return;
      }
      case "maintenance": {
        const ends = typeof outcome.endsAt === "string" && outcome.endsAt ? Date.parse(outcome.endsAt) : NaN;
        const status = game.links?.status;
        openDialog({
          tone: "amber",
          icon: "wrench",
          title: "We’re doing some maintenance",
          body: "You can’t join the city right now. Updates and downloads still work.",
          quote: outcome.message ?? null,
          countdownTo: Number.isNaN(ends) ? null : ends,
          rows: Number.isNaN(ends) ? [] : [{ k: "Expected back", v: formatTime(outcome.endsAt) }],
          primary: { label: "Got it", tone: "acc" },
          secondary: status ? { label: "Server status", run: () => openWebLink(status) } : null,
        });
        return;
      }
      case "repairNeeded":
        openDialog({
          tone: "amber",
          icon: "shieldAlert",
          title: `We found ${plural(num(outcome.files), "damaged file")}`,
          // The quick check before Play reads sizes only; the repair reads every file, so it
          // may find and fix more than this count.
          body: "Repair checks every file of the game and re-downloads only the damaged ones. Everything else stays as it is.",
          primary: {
            label: "Repair",
            tone: "sky",
            run: () => void api.startRepair(game.id).catch(errorToast("Couldn’t start the repair")),
          },
          secondary: { label: "Not now" },
        });
        return;
      case "alreadyRunning":
        showToast("info", "The game is already running");
        return;
      case "stuck":
        openDialog({
          tone: "amber",
          icon: "alert",
          title: num(outcome.copies) > 1 ? "Copies of the game are stuck" : "A copy of the game is stuck",
          body: "It is still running but stopped responding, so a new start would get stuck too. End it and start the game again?",
          primary: {
            label: "End it and play",
            tone: "acc",
            run: () =>
              void api.endStuckGame(game.id).then(
                (next) => this.handlePlayOutcome(next as PlayOutcome),
                this.startFailed("Couldn’t end the stuck game"),
              ),
          },
          secondary: { label: "Not now" },
        });
        return;
      case "busy":
        showToast("info", "Finishing a download first", "Play as soon as it’s done.");
        return;
      case "notInstalled":
        this.host.openWizardAgain();
        return;
      default:
        // "launched", and anything this page does not know, need no answer.
        return;
    }
  };

  // The progress panel's Cancel: asks first. The dialog speaks of the job that runs (a move is
  // no download), follows its figures while it is open and closes when the job has ended.
  confirmCancel = (): void => {
    const game = this.host.game();
    if (!game) return;
    const id = game.id;
    const dialogFor = (current: GameView | null): DialogSpec | null => {
      const state = current?.id === id ? current.state : null;
      if (state?.kind !== "working" && state?.kind !== "paused") return null;
      const progress = state.progress;
      const total = num(progress?.totalBytes);
      const amount = `${formatSizeFine(num(progress?.doneBytes))} of ${formatSizeFine(total)}`;
      if (state.job === "move") {
        return {
          tone: "coral",
          icon: "x",
          title: "Cancel the move?",
          body: "Stopping now leaves the game in its old folder and removes what was copied to the new one. Pause instead if you want to pick up where you left off.",
          rows: total > 0 ? [{ k: "Copied", v: amount }] : [],
          primary: { label: "Cancel the move", tone: "coral", run: () => void api.cancelJob(id).catch(this.host.errorToast("Couldn’t cancel")) },
          secondary: { label: "Keep going" },
          follow: dialogFor,
        };
      }
      return {
        tone: "coral",
        icon: "x",
        title: state.job === "install" ? "Cancel the install?" : "Cancel the download?",
        body: "Stopping now removes what’s downloaded so far. Pause instead if you want to pick up where you left off.",
        rows: total > 0 ? [{ k: "Downloaded", v: amount }] : [],
        primary: { label: "Cancel download", tone: "coral", run: () => void api.cancelJob(id).catch(this.host.errorToast("Couldn’t cancel")) },
        secondary: { label: "Keep going" },
        follow: dialogFor,
      };
    };
    const first = dialogFor(game);
    if (first) this.host.openDialog(first);
  };
}
