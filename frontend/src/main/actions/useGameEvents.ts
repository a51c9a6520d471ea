// The shell's answers to the back-end's game events: the toast after a finished job, the toast
// after the game closed, the response when a game falls into an error, and the move's toast for
// a move that ended with no job to tell it (its sentence waits in the game's view). Registered with the
// event hub once for the window's lifetime; the handlers read the newest services through a ref
// (UI thread).
import { useEffect, useRef } from "react";
import type { EventHub } from "../shell/eventHub";
import type { DialogSpec } from "../shell/InfoDialog";
import type { ReportStart } from "../report/reportModel";
import type { ToastAction, ToastOptions } from "../shell/toasts";
import type { ToastTone } from "../shell/tones";
import type { GameView } from "../types";
import { moveToPickedFolder, type FlowShell } from "./folderFlows";
import { api } from "../api";
import { pageVisible } from "../shell/timers";
import { errorWords } from "../home/errorWords";
import {
  ErrorWatch,
  MoveNoteWatch,
  gameExitedToast,
  jobFinishedToast,
  type ErrorResponse,
  type GameExited,
  type JobFinished,
} from "./gameEvents";

export interface GameEventServices extends FlowShell {
  showToast: (tone: ToastTone, title: string, body?: string, action?: ToastAction, options?: ToastOptions) => void;
  openDialog: (spec: DialogSpec) => void;
  openReport: (start: ReportStart) => void;
  setWizardAgain: (on: boolean) => void;
  // The play request, when the shell offers it.
  playGame?: () => void;
  // The main action's Retry, when the shell offers it.
  retry?: () => void;
}

export function useGameEvents(events: EventHub, games: Record<string, GameView>, services: GameEventServices): void {
  const ref = useRef({ games, services });
  ref.current = { games, services };

  useEffect(() => {
    const stops = [
      events.on("job-finished", (event: JobFinished) => {
        const { games: known, services: s } = ref.current;
        const toast = jobFinishedToast(event, known);
        const play = toast.play && s.playGame ? { label: "Play", run: s.playGame } : undefined;
        s.showToast(toast.tone, toast.title, toast.body, play, { stays: toast.stays });
      }),
      events.on("game-exited", (event: GameExited) => {
        const toast = gameExitedToast(event);
        if (!toast) return;
        const s = ref.current.services;
        s.showToast("info", toast.title, toast.body, {
          label: "Report a problem",
          run: () => ref.current.services.openReport({ at: "form", preset: toast.preset }),
        });
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [events]);

  // Every change of the games: a change into error answers once. While the page cannot be seen (a
  // window started minimised or in the tray, as at login) the answer waits until it is shown, so
  // its toast is not spent unseen; an error that has gone by then is not told.
  const [watch] = useRefValue(() => new ErrorWatch());
  const held = useRef<ErrorResponse[]>([]);
  useEffect(() => {
    const responses = watch.observe(games);
    if (!pageVisible()) {
      held.current.push(...responses);
      return;
    }
    for (const response of responses) answerError(response);
  }, [games, watch]);
  useEffect(() => {
    const onVisibility = () => {
      if (!pageVisible()) return;
      const waiting = held.current.splice(0);
      for (const response of waiting) {
        const state = ref.current.games[response.game.id]?.state;
        if (state?.kind === "error" && state.message === response.message) answerError(response);
      }
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, []);

  function answerError(response: ErrorResponse): void {
    const s = ref.current.services;
    if (response.kind === "toast") {
      s.showToast("err", errorWords(response.game.state).toast, response.message);
      return;
    }
    const game = response.game;
    const chooseFolder = {
      label: "Choose another folder",
      tone: "acc" as const,
      run: () => {
        const current = ref.current.games[game.id] ?? game;
        if (current.installed) void moveToPickedFolder(ref.current.services, current);
        else ref.current.services.setWizardAgain(true);
      },
    };
    // The sentence tells the player to free space and press Retry, so Retry is here; the button
    // that only closes says so, since "Cancel" would read as cancelling the download.
    s.openDialog({
      tone: "coral",
      icon: "drive",
      title: "Not enough disk space",
      body: response.message,
      primary: s.retry ? { label: "Retry", tone: "acc", run: () => ref.current.services.retry?.() } : chooseFolder,
      other: s.retry ? { label: chooseFolder.label, run: chooseFolder.run } : null,
      secondary: { label: "Close" },
    });
  }

  // A view that holds a move's sentence: take it, and tell it as the move's end only when this
  // page was the one that took it.
  const [notes] = useRefValue(() => new MoveNoteWatch());
  useEffect(() => {
    for (const gameId of notes.observe(games)) {
      api
        .takeMoveNote(gameId)
        .then((note) => {
          if (typeof note !== "string" || note.trim() === "") return;
          const toast = jobFinishedToast({ gameId, kind: "move", note }, ref.current.games);
          ref.current.services.showToast(toast.tone, toast.title, toast.body, undefined, { stays: toast.stays });
        })
        .catch(() => {});
    }
  }, [games, notes]);
}

function useRefValue<T>(make: () => T): [T] {
  const ref = useRef<T | null>(null);
  if (ref.current === null) ref.current = make();
  return [ref.current];
}
