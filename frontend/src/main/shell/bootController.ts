// The start-up of the main window and the launcher's own update: the stage the splash shows,
// the start-up record, every game's latest view, the player's settings and the update's state.
// Everything runs on the page's one script thread; answers and events arrive in any order.
import { withProgress, type GameProgress } from "../../rail";
import { api } from "../api";
import { errorText } from "../errorText";
import type { BootstrapView, GameView, LauncherUpdateInfo, Settings } from "../types";
import type { EventHub, LauncherUpdateProgress } from "./eventHub";

export type BootState =
  | { stage: "checking" }
  | { stage: "selfUpdate"; percent: number }
  | { stage: "restarting" }
  | { stage: "failed"; message: string }
  | { stage: "offline"; canContinue: boolean }
  | { stage: "noGame" }
  | { stage: "ready" };

export type LauncherUpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; version: string; notes: string | null }
  | { kind: "upToDate"; checkedAt: number }
  | { kind: "error" }
  | { kind: "installing"; percent: number };

export interface BootSnapshot {
  boot: BootState;
  info: BootstrapView | null;
  games: Record<string, GameView>;
  settings: Settings | null;
  launcherUpdate: LauncherUpdateState;
  installing: boolean;
}

export const periodicCheckMs = 1_800_000;
export const artPreloadMs = 3_000;
// How long a page may outlive a resolved installation before it counts as not installed.
export const restartGraceMs = 10_000;
// How long start-up waits for the launcher's own update before it goes on to the games. The
// back-end ends a stalled download by itself; this bounds one that keeps trickling, which goes
// on behind the page (the launcher still restarts when it is done).
export const bootUpdateWaitMs = 300_000;
export const bootUpdateLateText = "The launcher update did not finish within 5 minutes; the games open without it.";
export const noGameMessage = "No game is set up in this launcher.";

// Downloaded share of the package in percent; 0 without a known size, never outside 0–100
// (a server that under-reports its size must not show 140 %).
export function updatePercent(progress: { downloaded?: unknown; total?: unknown } | null | undefined): number {
  const downloaded = Number(progress?.downloaded);
  const total = Number(progress?.total);
  if (!total || !Number.isFinite(total) || !Number.isFinite(downloaded)) return 0;
  return Math.min(100, Math.max(0, (downloaded / total) * 100));
}

// The platform word before the start-up record says it.
export function guessPlatform(userAgent: string): string {
  if (userAgent.includes("Linux")) return "linux";
  if (userAgent.includes("Macintosh") || userAgent.includes("Mac OS X")) return "macos";
  return "windows";
}

function loadImage(url: string): Promise<void> {
  return new Promise((resolve) => {
    const img = new Image();
    const done = () => resolve();
    img.onload = () => (typeof img.decode === "function" ? img.decode().then(done, done) : done());
    img.onerror = done;
    img.src = url;
  });
}

// Loads and decodes the view's key art, logo and set-up art; ends when all are done (a failed
// image counts as done) or after `ms`, whichever comes first.
export function preloadArt(view: GameView | undefined, ms = artPreloadMs): Promise<void> {
  const content = view?.content;
  const urls = [content?.keyArt, content?.logo, content?.setupArt].filter((u): u is string => !!u);
  if (urls.length === 0) return Promise.resolve();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)));
  return Promise.race([Promise.all(urls.map(loadImage)).then(() => undefined), limit]).finally(() => clearTimeout(timer));
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class BootController {
  private state: BootSnapshot = {
    boot: { stage: "checking" },
    info: null,
    games: {},
    settings: null,
    launcherUpdate: { kind: "idle" },
    installing: false,
  };
  private listeners = new Set<() => void>();
  private offs: (() => void)[] = [];
  private periodic: ReturnType<typeof setInterval> | undefined;
  private run = 0; // the current start-up run; an older one stops at its next step
  private booting = false;
  private announced = new Set<string>();
  private stopped = false;

  // `events` is the page's event hub (started by the shell); `announce` raises the "Launcher
  // update ready" toast for a version (the shell's showToast).
  constructor(
    private readonly events: EventHub,
    private readonly announce: (version: string) => void = () => {},
  ) {}

  getSnapshot = (): BootSnapshot => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<BootSnapshot>): void {
    if (this.stopped) return;
    this.state = { ...this.state, ...patch };
    const update = this.state.launcherUpdate;
    if (update.kind === "available" && this.state.boot.stage === "ready" && !this.announced.has(update.version)) {
      this.announced.add(update.version);
      this.announce(update.version);
    }
    for (const listener of Array.from(this.listeners)) listener();
  }

  // Follows the two events, starts the periodic check and boots. Called once by the shell when
  // the page mounts, after it started the event hub.
  start(): void {
    this.stopped = false;
    document.documentElement.setAttribute("data-platform", guessPlatform(navigator.userAgent));
    for (const off of this.offs.splice(0)) off();
    this.offs.push(
      this.events.on("game-changed", (view) => this.mergeGame(view)),
      this.events.on("game-progress", (update) => this.mergeProgress(update)),
      this.events.on("launcher-update-progress", (p) => this.progress(p)),
    );
    this.periodic = setInterval(() => this.periodicCheck(), periodicCheckMs);
    void this.boot();
  }

  // Ends the subscriptions and timers; the page is going away.
  stop(): void {
    this.stopped = true;
    this.run++;
    clearInterval(this.periodic);
    for (const off of this.offs.splice(0)) off();
  }

  // The splash's Retry: the whole start-up again, launcher check included.
  retry = (): void => {
    void this.boot();
  };

  // The offline card's Continue offline.
  continueOffline = (): void => {
    if (this.state.boot.stage === "offline") this.set({ boot: { stage: "ready" } });
  };

  // The answer of update_settings replaces the settings (the shell's patch settings).
  setSettings(settings: Settings): void {
    this.set({ settings });
  }

  mergeGame(view: GameView): void {
    if (!view || typeof view.id !== "string") return;
    this.set({ games: { ...this.state.games, [view.id]: view } });
  }

  // A game's progress alone: taken only while the view held shows that game working or paused.
  mergeProgress(update: GameProgress): void {
    const view = withProgress(this.state.games[update?.gameId], update);
    if (view) this.set({ games: { ...this.state.games, [view.id]: view } });
  }

  private progress(p: LauncherUpdateProgress): void {
    const percent = updatePercent(p);
    const patch: Partial<BootSnapshot> = {};
    if (this.state.boot.stage === "selfUpdate") patch.boot = { stage: "selfUpdate", percent };
    if (this.state.launcherUpdate.kind === "installing") patch.launcherUpdate = { kind: "installing", percent };
    if (patch.boot || patch.launcherUpdate) this.set(patch);
  }

  private async boot(): Promise<void> {
    const run = ++this.run;
    const current = () => run === this.run && !this.stopped;
    this.booting = true;
    try {
      this.set({ boot: { stage: "checking" } });
      let record: BootstrapView;
      try {
        record = (await api.bootstrap()) as BootstrapView;
      } catch (error) {
        if (current()) this.set({ boot: { stage: "failed", message: errorText(error) } });
        return;
      }
      if (!current()) return;
      if (record && typeof record.platform === "string") {
        document.documentElement.setAttribute("data-platform", record.platform);
      }

      let update: LauncherUpdateInfo | null = null;
      try {
        update = (await api.launcherCheckUpdate()) as LauncherUpdateInfo | null;
        if (!current()) return;
        if (!update) this.set({ launcherUpdate: { kind: "upToDate", checkedAt: Date.now() } });
      } catch (error) {
        if (!current()) return;
        console.warn("launcher update check skipped:", errorText(error));
        this.set({ launcherUpdate: { kind: "error" } });
      }
      if (update) {
        // What the About line falls back to when the installation returns without a restart.
        this.set({ launcherUpdate: { kind: "available", version: update.version, notes: update.notes ?? null } });
        await this.installDuringBoot();
        if (!current()) return;
      }

      try {
        const games = Array.isArray(record.games) ? record.games : [];
        this.set({
          info: record,
          settings: record.settings,
          games: Object.fromEntries(games.map((g) => [g.id, g])),
        });
        if (games.length === 0) {
          this.set({ boot: { stage: "noGame" } });
          return;
        }
        for (const other of games.slice(1)) api.refreshGame(other.id).catch(() => {});
        const first = (await api.refreshGame(games[0].id)) as GameView;
        if (!current()) return;
        this.mergeGame(first);
        await preloadArt(first);
        if (!current()) return;
        if (first.state?.kind === "offline") {
          const canContinue = this.state.settings?.setupDone === true && !!first.installed;
          this.set({ boot: { stage: "offline", canContinue } });
        } else {
          this.set({ boot: { stage: "ready" } });
        }
      } catch (error) {
        if (current()) this.set({ boot: { stage: "failed", message: errorText(error) } });
      }
    } finally {
      if (run === this.run) this.booting = false;
    }
  }

  // installLauncher, waited for at most bootUpdateWaitMs; afterwards it counts as failed for the
  // start-up, which goes on. A restart already under way is still waited for.
  private async installDuringBoot(): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const install = this.installLauncher();
    const late = new Promise<"late">((resolve) => (timer = setTimeout(() => resolve("late"), bootUpdateWaitMs)));
    const outcome = await Promise.race([install, late]);
    clearTimeout(timer);
    if (outcome !== "late") return;
    if (this.state.boot.stage !== "selfUpdate") {
      await install;
      return;
    }
    console.warn("launcher update failed:", bootUpdateLateText);
    this.set({ launcherUpdate: { kind: "error" }, boot: { stage: "checking" } });
  }

  // Downloads and installs the launcher's update (start-up, the settings page's Restart, the
  // update toast). Resolves when the page should go on: after a failure, or when the page is
  // still alive `restartGraceMs` after the installation said it was done (nothing was
  // installed, so the update state goes back to what it was before). During start-up the caller
  // goes on with the games; otherwise the page returns.
  installLauncher = async (): Promise<void> => {
    if (this.state.installing) return;
    const duringBoot = this.booting;
    const before = this.state.launcherUpdate;
    this.set({
      installing: true,
      launcherUpdate: { kind: "installing", percent: 0 },
      boot: { stage: "selfUpdate", percent: 0 },
    });
    try {
      await api.launcherInstallUpdate();
    } catch (error) {
      console.warn("launcher update failed:", errorText(error));
      // When start-up stopped waiting for it, the page has moved on and keeps its stage.
      const waited = this.state.boot.stage === "selfUpdate";
      this.set({
        installing: false,
        launcherUpdate: { kind: "error" },
        ...(waited ? { boot: { stage: duringBoot ? "checking" : "ready" } } : {}),
      });
      return;
    }
    this.set({ boot: { stage: "restarting" } });
    await sleep(restartGraceMs);
    this.set({ installing: false, launcherUpdate: before, boot: { stage: duringBoot ? "checking" : "ready" } });
  };

  // The settings page's check; hands the answer (or null) back to the caller.
  checkLauncher = async (): Promise<LauncherUpdateInfo | null> => {
    if (this.state.installing) return null;
    this.set({ launcherUpdate: { kind: "checking" } });
    try {
      const update = (await api.launcherCheckUpdate()) as LauncherUpdateInfo | null;
      if (this.state.installing) return update ?? null;
      if (update) this.set({ launcherUpdate: { kind: "available", version: update.version, notes: update.notes ?? null } });
      else this.set({ launcherUpdate: { kind: "upToDate", checkedAt: Date.now() } });
      return update ?? null;
    } catch {
      if (!this.state.installing) this.set({ launcherUpdate: { kind: "error" } });
      return null;
    }
  };

  private periodicCheck(): void {
    if (this.state.installing) return;
    api.launcherCheckUpdate().then(
      (answer) => {
        const update = answer as LauncherUpdateInfo | null;
        if (update && !this.state.installing) {
          this.set({ launcherUpdate: { kind: "available", version: update.version, notes: update.notes ?? null } });
        }
      },
      () => {},
    );
  }
}
