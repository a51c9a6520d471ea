// The build tools' state and actions: the open flag and the later build (kept in Web Storage),
// the build list with its reload rules, the estimates, switching builds and channels, and
// "Check now", and cancelling a channel switch under way. Used by BuildToolsPanel on the UI thread; everything else draws from it.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../api";
import { errorText } from "../errorText";
import type { ToastAction, ToastOptions } from "../shell/toasts";
import type { ToastTone } from "../shell/tones";
import type { GameView } from "../types";
import {
  afterSwitch,
  blockedReason,
  channelBuildName,
  checkToast,
  isTestChannel,
  type BuildRow,
  type EstimateEntry,
} from "./qaModel";
import { readLaterBuild, readPanelOpen, writeLaterBuild, writePanelOpen } from "./qaStorage";

// The refusal of a channel switch the player had asked to cancel.
class CancelledByPlayer {
  constructor(readonly answer: unknown) {}
}

export type ShowToast = (tone: ToastTone, title: string, body?: string, action?: ToastAction, options?: ToastOptions) => void;

export interface BuildTools {
  open: boolean;
  setOpen: (open: boolean) => void;
  laterId: string | null;
  putOff: (buildId: string) => void;
  rows: BuildRow[] | null;
  openRow: string | null;
  toggleRow: (buildId: string) => void;
  showRow: (buildId: string) => void;
  estimates: Record<string, EstimateEntry>;
  busy: boolean;
  blocked: string | null;
  checking: boolean;
  checkedAt: Date | null;
  switchBuild: (buildId: string, name: string) => void;
  switchChannel: (channel: string) => void;
  // The channel a switch is waiting on the launcher for, else null; cancelSwitch asks it to
  // stop (once).
  switchingChannel: string | null;
  cancelling: boolean;
  cancelSwitch: () => void;
  checkNow: () => void;
}

export function useBuildTools(game: GameView, showToast: ShowToast): BuildTools {
  const [open, setOpenState] = useState(readPanelOpen);
  const [laterId, setLaterId] = useState(readLaterBuild);
  const [rows, setRows] = useState<BuildRow[] | null>(null);
  const [openRow, setOpenRow] = useState<string | null>(null);
  const [estimates, setEstimates] = useState<Record<string, EstimateEntry>>({});
  const [busy, setBusy] = useState(false);
  const [switchingChannel, setSwitchingChannel] = useState<string | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const [checking, setChecking] = useState(false);
  const [checkedAt, setCheckedAt] = useState<Date | null>(null);
  const [reload, setReload] = useState(0);

  const gameRef = useRef(game);
  gameRef.current = game;
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  const setOpen = useCallback((next: boolean) => {
    setOpenState(next);
    writePanelOpen(next);
  }, []);

  const putOff = useCallback((buildId: string) => {
    setLaterId(buildId);
    writeLaterBuild(buildId);
  }, []);

  // The build list: asked while open on a test channel and again whenever one of its inputs
  // changes; an answer for inputs that have changed since, or after closing, is dropped. The
  // old rows stay until the new answer.
  const test = isTestChannel(game.channel);
  const gameId = game.id;
  const pinned = game.pinnedBuild ?? null;
  const latestId = game.latest?.buildId ?? null;
  const installedId = game.installed?.buildId ?? null;
  const newerId = game.qaNewer?.buildId ?? null;
  useEffect(() => {
    if (!open || !test) return;
    let current = true;
    api.qaBuilds(gameId).then(
      (answer) => current && setRows(Array.isArray(answer) ? (answer as BuildRow[]) : []),
      () => current && setRows([]),
    );
    return () => {
      current = false;
    };
  }, [open, test, gameId, pinned, latestId, installedId, newerId, reload]);

  // Estimates belong to one installed build on one channel; an answer asked before either
  // changed is dropped with the rest.
  const channel = game.channel ?? "live";
  const estimatesRef = useRef(estimates);
  estimatesRef.current = estimates;
  const generation = useRef(0);
  const firstRender = useRef(true);
  useEffect(() => {
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    generation.current += 1;
    estimatesRef.current = {};
    setEstimates({});
  }, [installedId, channel]);

  const askEstimate = useCallback((buildId: string) => {
    const held = estimatesRef.current[buildId];
    if (held !== undefined && held !== "error") return;
    const asked = generation.current;
    const store = (entry: EstimateEntry) => {
      if (asked !== generation.current) return;
      estimatesRef.current = { ...estimatesRef.current, [buildId]: entry };
      setEstimates(estimatesRef.current);
    };
    store("loading");
    api.qaSwitchEstimate(gameRef.current.id, buildId).then(
      (answer) => store(answer as EstimateEntry),
      () => store("error"),
    );
  }, []);

  // A row's head: opens it (asking its estimate) or closes it when it is the open one.
  const openRowRef = useRef(openRow);
  openRowRef.current = openRow;
  const toggleRow = useCallback(
    (buildId: string) => {
      const opening = openRowRef.current !== buildId;
      openRowRef.current = opening ? buildId : null;
      setOpenRow(openRowRef.current);
      if (opening) askEstimate(buildId);
    },
    [askEstimate],
  );

  // "See notes": the panel open on that build's row, its estimate asked.
  const showRow = useCallback(
    (buildId: string) => {
      setOpen(true);
      setOpenRow(buildId);
      askEstimate(buildId);
    },
    [setOpen, askEstimate],
  );

  const finishSwitch = useCallback(async (view: GameView, name: string) => {
    const next = afterSwitch(view, name);
    if (next.startUpdate) await api.startUpdate(view.id);
    toastRef.current(next.toast.tone, next.toast.title, next.toast.body);
  }, []);

  const busyRef = useRef(false);
  const runSwitch = useCallback(
    (send: () => Promise<unknown>, name: string) => {
      if (busyRef.current) return;
      busyRef.current = true;
      setBusy(true);
      send()
        .then((view) => finishSwitch(view as GameView, name))
        .catch((error) =>
          error instanceof CancelledByPlayer
            ? toastRef.current("info", "Switch cancelled", errorText(error.answer))
            : toastRef.current("err", "Couldn’t switch", errorText(error)),
        )
        .finally(() => {
          busyRef.current = false;
          setBusy(false);
        });
    },
    [finishSwitch],
  );

  const switchBuild = useCallback(
    (buildId: string, name: string) => runSwitch(() => api.setPinnedBuild(gameRef.current.id, buildId), name),
    [runSwitch],
  );

  // The switch's own answer says how it ended, with the launcher's sentence; the cancel's answer
  // says nothing. A switch that ends refused after the player's own Cancel is what they chose,
  // told in the neutral tone.
  const cancelAskedRef = useRef(false);
  const switchChannel = useCallback(
    (next: string) => {
      if (next === (gameRef.current.channel ?? "live") || busyRef.current) return;
      setOpenRow(null);
      cancelAskedRef.current = false;
      setSwitchingChannel(next);
      runSwitch(
        () =>
          api
            .setChannel(gameRef.current.id, next === "live" ? null : next)
            .catch((error) => {
              throw cancelAskedRef.current ? new CancelledByPlayer(error) : error;
            })
            .finally(() => {
              setSwitchingChannel(null);
              setCancelling(false);
            }),
        channelBuildName(next),
      );
    },
    [runSwitch],
  );

  const cancelSwitch = useCallback(() => {
    cancelAskedRef.current = true;
    setCancelling(true);
    void api.cancelChannelSwitch(gameRef.current.id).catch(() => {});
  }, []);

  const checkingRef = useRef(false);
  const checkNow = useCallback(() => {
    if (checkingRef.current) return;
    checkingRef.current = true;
    setChecking(true);
    api
      .refreshGame(gameRef.current.id)
      .then(
        (view) => {
          const toast = checkToast(view as GameView);
          // "checked {time}" only for a check that got through.
          if (toast.tone !== "err") setCheckedAt(new Date());
          setReload((n) => n + 1);
          toastRef.current(toast.tone, toast.title, toast.body, undefined, { tag: toast.tag });
        },
        (error) => toastRef.current("err", "Couldn’t check", errorText(error)),
      )
      .finally(() => {
        checkingRef.current = false;
        setChecking(false);
      });
  }, []);

  return {
    open,
    setOpen,
    laterId,
    putOff,
    rows,
    openRow,
    toggleRow,
    showRow,
    estimates,
    busy,
    blocked: blockedReason(game),
    checking,
    checkedAt,
    switchBuild,
    switchChannel,
    switchingChannel,
    cancelling,
    cancelSwitch,
    checkNow,
  };
}
