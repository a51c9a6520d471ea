// The main window's one road for the back-end's events: one subscription per event for the
// window's lifetime, handed on to every feature that follows it (the start-up and game records,
// the game's answers and toasts, the confetti). Runs on the page's one script thread.
import { listen, type GameProgress } from "../../rail";
import type { PlayOutcome } from "../actions/gameActions";
import type { GameExited, JobFinished } from "../actions/gameEvents";
import type { GameView } from "../types";

export interface LauncherUpdateProgress {
  downloaded?: number;
  total?: number | null;
}

// The events the main window follows, by name, with their payloads.
export interface MainEvents {
  "game-changed": GameView;
  // A working or paused game's progress alone, between two "game-changed".
  "game-progress": GameProgress;
  "job-finished": JobFinished;
  "play-outcome": PlayOutcome;
  "game-exited": GameExited;
  "launcher-update-progress": LauncherUpdateProgress;
}

export type MainEvent = keyof MainEvents;
export const mainEvents: readonly MainEvent[] = ["game-changed", "game-progress", "job-finished", "play-outcome", "game-exited", "launcher-update-progress"];

type Handler = (payload: never) => void;

export class EventHub {
  private readonly handlers = new Map<MainEvent, Set<Handler>>();
  private stops: (() => void)[] = [];
  private life = 0; // one per start, so a stop between two starts drops the first's subscriptions
  private running = false;

  // A feature's handler for `event`, called in the order of registration; the returned function
  // removes it. Handlers may come and go while the hub runs: the subscription stays.
  on<E extends MainEvent>(event: E, handler: (payload: MainEvents[E]) => void): () => void {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    const entry = handler as Handler;
    set.add(entry);
    return () => void set!.delete(entry);
  }

  // Subscribes once to each event. Called by the shell when the page mounts, before the start-up
  // sends its first command, so no event after it is missed.
  start(): void {
    if (this.running) return;
    this.running = true;
    const life = ++this.life;
    for (const event of mainEvents) {
      listen(event, (payload) => this.deliver(event, payload)).then(
        (stop) => (life === this.life ? this.stops.push(stop) : stop()),
        () => {},
      );
    }
  }

  // Ends the subscriptions; the page is going away.
  stop(): void {
    this.running = false;
    this.life++;
    for (const stop of this.stops.splice(0)) stop();
  }

  // One handler's failure neither stops the others nor disappears: it is reported as an
  // uncaught error would be.
  private deliver(event: MainEvent, payload: unknown): void {
    for (const handler of Array.from(this.handlers.get(event) ?? [])) {
      try {
        (handler as (p: unknown) => void)(payload);
      } catch (error) {
        if (typeof window.reportError === "function") window.reportError(error);
        else
          setTimeout(() => {
            throw error;
          });
      }
    }
  }
}
