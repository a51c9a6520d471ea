import type { GameState, GameView } from "../types";

// A small stand-in for window.__TARVO_IPC__ in unit tests: handlers by command (a thrown value or
// a rejected promise is the command's rejection), the calls made, and events to emit.
export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeIpc {
  handlers: Record<string, Handler>;
  calls: [string, Record<string, unknown>][];
  emit(event: string, payload: unknown): void;
  count(cmd: string): number;
  // How many subscriptions the page holds on `event`.
  listeners(event: string): number;
  remove(): void;
}

export function installFakeIpc(handlers: Record<string, Handler>): FakeIpc {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  window.__TARVO_IPC__ = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const handler = fake.handlers[cmd];
      if (!handler) throw `command ${cmd} not found`;
      return handler(args);
    },
    listen: async (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
    start_dragging: async () => {
      calls.push(["start_dragging", {}]);
      return null;
    },
  };
  const fake: FakeIpc = {
    handlers,
    calls,
    emit: (event, payload) => listeners.get(event)?.forEach((h) => h(payload)),
    count: (cmd) => calls.filter(([c]) => c === cmd).length,
    listeners: (event) => listeners.get(event)?.size ?? 0,
    remove: () => {
      delete window.__TARVO_IPC__;
    },
  };
  return fake;
}

// A promise with its resolve and reject in hand.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A whole view as the launcher writes it; `state` and `extra` may be partial, as tests of odd
// payloads need.
export function gameView(id: string, state: Record<string, unknown> = { kind: "ready", installedVersion: "1.4.2" }, extra: Record<string, unknown> = {}): GameView {
  const view: GameView = {
    id,
    name: id === "city" ? "Tarvo City" : id,
    tagline: "",
    channel: "live",
    pinnedBuild: null,
    qaNewer: null,
    installDir: "/home/player/Games/Tarvo City",
    installed: { buildId: "b-0412", version: "1.4.2", installedBytes: 4831838208 },
    latest: { buildId: "b-0412", version: "1.4.2", title: "", releasedAt: "", required: false, installBytes: 4831838208, downloadBytes: 0 },
    state: state as unknown as GameState,
    maintenance: null,
    notice: null,
    links: {},
    content: {
      studio: "",
      hideStudio: false,
      hideTagline: false,
      keyArt: null,
      keyArtFocus: "",
      logo: null,
      railIcon: null,
      setupArt: null,
      welcomeTitle: "",
      welcomeBody: "",
      accent: null,
    },
    extraGames: 0,
    moveNote: null,
  };
  return { ...view, ...extra } as GameView;
}

export function bootstrapView(games = [gameView("city")], settings: Record<string, unknown> = {}) {
  return {
    launcherVersion: "0.1.23",
    games,
    settings: { setupDone: true, closeToTray: true, games: {}, ...settings },
    platform: "linux",
    reportUpload: false,
  };
}
