// Test support for the pet: a manual clock, a seeded random source, frames and timers run by
// hand, a recording 2D context, a recording audio context and a fake bridge. Used by the unit
// tests only.
import { createPet, type PetDeps } from "./petCore";
import type { PetAudio } from "./petSounds";

// A small seeded generator (mulberry32), so runs repeat exactly.
export function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A 2D context that accepts every call, records the method names, and measures 7 px a letter.
export function recordingContext(): CanvasRenderingContext2D & { calls: string[] } {
  const calls: string[] = [];
  const gradient = { addColorStop() {} };
  const target: Record<string, unknown> = { calls };
  return new Proxy(target, {
    get(obj, key: string) {
      if (key in obj) return obj[key];
      if (key === "measureText") return (text: string) => ({ width: text.length * 7 });
      if (key === "createLinearGradient" || key === "createRadialGradient") return () => gradient;
      return (...args: unknown[]) => {
        calls.push(key);
        return args.length ? undefined : undefined;
      };
    },
    set(obj, key: string, value) {
      obj[key] = value;
      return true;
    },
  }) as unknown as CanvasRenderingContext2D & { calls: string[] };
}

type Step = [string, number, number];

export class RecordingAudio implements PetAudio {
  state: AudioContextState = "running";
  currentTime = 50;
  destination = {} as AudioDestinationNode;
  oscillators: { freq: Step[]; start?: number; stop?: number }[] = [];
  gains: Step[][] = [];
  resumed = 0;
  resume(): Promise<void> {
    this.resumed++;
    this.state = "running";
    return Promise.resolve();
  }
  suspend(): Promise<void> {
    this.state = "suspended";
    return Promise.resolve();
  }
  createOscillator(): OscillatorNode {
    const rec = { freq: [] as Step[], start: undefined as number | undefined, stop: undefined as number | undefined };
    this.oscillators.push(rec);
    return {
      type: "sine",
      frequency: param(rec.freq),
      connect() {},
      start: (t: number) => (rec.start = t),
      stop: (t: number) => (rec.stop = t),
    } as unknown as OscillatorNode;
  }
  createGain(): GainNode {
    const log: Step[] = [];
    this.gains.push(log);
    return { gain: param(log), connect() {} } as unknown as GainNode;
  }
}

function param(log: Step[]) {
  return {
    setValueAtTime: (v: number, t: number) => log.push(["set", v, t]),
    exponentialRampToValueAtTime: (v: number, t: number) => log.push(["exp", v, t]),
  };
}

export interface PetRig {
  pet: ReturnType<typeof createPet>;
  clock: { t: number };
  ctx: ReturnType<typeof recordingContext>;
  calls: [string, Record<string, unknown>][];
  emit(event: string, payload: unknown): void;
  // Runs n animation frames, the clock moving by step seconds before each; a timer whose time
  // has come fires before the frame.
  frames(n: number, step?: number): void;
  // Runs frames until the character stands on the ground (at most 10 s).
  settle(): void;
  // An animation frame is asked for.
  pending(): boolean;
  // How many animation frames were asked for so far.
  asked(): number;
  // A timer waits.
  timing(): boolean;
  // The page is hidden (its animation frames wait until it is shown).
  hidden: boolean;
}

export interface RigOptions {
  width?: number;
  height?: number;
  ratio?: number;
  hour?: number;
  reducedMotion?: boolean;
  random?: () => number;
  answers?: Record<string, (args: Record<string, unknown>) => unknown>;
}

// A pet on a recording canvas with a manual clock; `start` has not run yet.
export function petRig(options: RigOptions = {}): PetRig {
  const clock = { t: 100 };
  const ctx = recordingContext();
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  let pendingFrame: (() => void) | null = null;
  let frameId = 0;
  const timers = new Map<number, { at: number; cb: () => void }>();
  let timerId = 0;
  const answers = options.answers ?? {};
  const deps: PetDeps = {
    canvas: { width: 0, height: 0, getContext: () => ctx },
    invoke: async (cmd, args = {}) => {
      calls.push([cmd, args]);
      const answer = answers[cmd];
      if (!answer) throw `command ${cmd} not found`;
      return answer(args);
    },
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    now: () => clock.t,
    random: options.random ?? seeded(7),
    requestFrame: (cb) => {
      pendingFrame = cb;
      return ++frameId;
    },
    cancelFrame: () => {
      pendingFrame = null;
    },
    setTimer: (cb, ms) => {
      timers.set(++timerId, { at: clock.t + ms / 1000, cb });
      return timerId;
    },
    clearTimer: (id) => void timers.delete(id),
    pageHidden: () => rig.hidden,
    view: () => ({ width: options.width ?? 1100, height: options.height ?? 190, ratio: options.ratio ?? 1 }),
    hour: () => options.hour ?? 12,
    reducedMotion: options.reducedMotion ?? false,
    fontReady: () => Promise.resolve(),
    makeAudio: () => new RecordingAudio(),
  };
  const pet = createPet(deps);
  const rig: PetRig = {
    pet,
    clock,
    ctx,
    calls,
    emit: (event, payload) => listeners.get(event)?.(payload),
    frames(n, step = 1 / 60) {
      for (let i = 0; i < n; i++) {
        clock.t += step;
        for (const [id, timer] of [...timers]) {
          if (timer.at > clock.t + 1e-9) continue;
          timers.delete(id);
          timer.cb();
        }
        const cb = pendingFrame;
        pendingFrame = null;
        cb?.();
      }
    },
    settle() {
      for (let i = 0; i < 600 && (pet.body.air || pet.state.current?.kind === "hop"); i++) rig.frames(1);
    },
    pending: () => pendingFrame !== null,
    asked: () => frameId,
    timing: () => timers.size > 0,
    hidden: false,
  };
  return rig;
}
