// The home page's extra game window: another copy of the game next to the first. Runs on the
// UI thread; outcomes other than a launch go to the shell's play-outcome handler.
import { api } from "../api";
import { startFailureToast } from "../errorText";
import type { ToastTone } from "../shell/tones";
import type { GameView } from "../types";

export interface ExtraWindowHost {
  showToast: (tone: ToastTone, title: string, body?: string) => void;
  handlePlayOutcome: (outcome: { kind: string; [key: string]: unknown } | null | undefined) => void;
}

export async function extraWindowFlow(host: ExtraWindowHost, game: GameView | null): Promise<void> {
  if (!game) return;
  let outcome: { kind: string; [key: string]: unknown } | null;
  try {
    outcome = (await api.playAnother(game.id)) as { kind: string } | null;
  } catch (error) {
    const toast = startFailureToast(error, "Couldn’t open another game window");
    host.showToast("err", toast.title, toast.body);
    return;
  }
  if (outcome?.kind === "launched") {
    host.showToast("ok", "Opening another game window", "It keeps its own log (Player-2.log, Player-3.log…), so both can be reported.");
  } else {
    host.handlePlayOutcome(outcome);
  }
}
