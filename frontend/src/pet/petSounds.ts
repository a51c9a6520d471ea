// The pet's voice: short sine sounds made on the audio context that the first press on the
// character creates. Each name keeps a minimum gap on the audio clock so bursts do not pile up.
// The context rests (suspended) while no sound plays and wakes for the next one.

export type PetSoundName = "boing" | "eep" | "whee" | "plop" | "bonk" | "pip" | "woozy";

// The part of Web Audio the pet uses; the page passes a real AudioContext.
export type PetAudio = Pick<
  AudioContext,
  "currentTime" | "state" | "destination" | "createOscillator" | "createGain" | "resume" | "suspend"
>;

// A running context renders silence without end: the page's audio thread and the web engine's
// audio service wake every few milliseconds, hidden too (about 2 % of a core). So the voice
// suspends it once this long has passed without a sound or a press: longer than the longest
// sound and than the longest gap, so no gap is cut short by the audio clock standing still.
export const petAudioRestMs = 2_000;

export interface RestTimers {
  set: (cb: () => void, ms: number) => number;
  clear: (id: number) => void;
}

const gaps: Record<PetSoundName, number> = { boing: 0.04, eep: 0.3, whee: 0.3, plop: 0.08, bonk: 0.12, pip: 1, woozy: 0.8 };

// f0, delay, duration, level, f1 (glide target), g (share of the duration the glide takes)
type Voice = [number, number, number, number, number?, number?];

function voices(name: Exclude<PetSoundName, "woozy">, arg: number): Voice[] {
  switch (name) {
    case "boing":
      return [[300 * arg, 0, 0.24, 0.05, 700 * arg, 0.4]];
    case "eep":
      return [
        [620, 0, 0.11, 0.035, 1180, 0.6],
        [1180, 0.075, 0.09, 0.022, 1320, 0.5],
      ];
    case "whee":
      return [[480, 0, 0.42, 0.03, 900 + Math.min(700, 0.6 * arg), 0.85]];
    case "plop": {
      const q = Math.min(1, Math.max(0.3, arg / 900));
      return [[340 - 90 * q, 0, 0.16, 0.03 + 0.035 * q, 105, 0.5]];
    }
    case "bonk":
      return [[240, 0, 0.12, 0.045, 150, 0.4]];
    case "pip":
      return [
        [520, 0, 0.09, 0.028, 700, 0.4],
        [780, 0.1, 0.12, 0.028, 980, 0.4],
      ];
  }
}

function playVoice(ctx: PetAudio, start: number, [f0, delay, d, level, f1, g]: Voice): void {
  const s = start + delay;
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = "sine";
  osc.frequency.setValueAtTime(f0, s);
  if (f1 !== undefined) osc.frequency.exponentialRampToValueAtTime(f1, s + (g ?? 0.4) * d);
  gain.gain.setValueAtTime(0.0001, s);
  gain.gain.exponentialRampToValueAtTime(2 * level, s + 0.015);
  gain.gain.exponentialRampToValueAtTime(0.0001, s + d);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(s);
  osc.stop(s + d + 0.02);
}

function playWoozy(ctx: PetAudio, s: number): void {
  const osc = ctx.createOscillator();
  const lfo = ctx.createOscillator();
  const depth = ctx.createGain();
  const out = ctx.createGain();
  osc.type = "sine";
  lfo.type = "sine";
  osc.frequency.setValueAtTime(620, s);
  osc.frequency.exponentialRampToValueAtTime(260, s + 0.8);
  lfo.frequency.setValueAtTime(8, s);
  depth.gain.setValueAtTime(26, s);
  lfo.connect(depth);
  depth.connect(osc.frequency);
  out.gain.setValueAtTime(0.0001, s);
  out.gain.exponentialRampToValueAtTime(0.07, s + 0.03);
  out.gain.exponentialRampToValueAtTime(0.0001, s + 0.85);
  osc.connect(out);
  out.connect(ctx.destination);
  osc.start(s);
  lfo.start(s);
  osc.stop(s + 0.9);
  lfo.stop(s + 0.9);
}

// Holds the last play time of each sound and rests the context. Made once by the pet with its
// timers; used on the page's script thread.
export class PetVoice {
  private last = new Map<PetSoundName, number>();
  private restTimer = 0;
  // The context this voice suspended to rest; a context suspended by anything else stays so.
  private rested: PetAudio | null = null;

  constructor(
    private readonly timers: RestTimers = {
      set: (cb, ms) => Number(setTimeout(cb, ms)),
      clear: (id) => clearTimeout(id),
    },
  ) {}

  // A press on the character: resumes a suspended context, then lets it rest later.
  pressed(ctx: PetAudio | null): void {
    if (!ctx || ctx.state === "closed") return;
    this.rested = null;
    if (ctx.state === "suspended") void ctx.resume().catch(() => {});
    this.restLater(ctx);
  }

  private wake(ctx: PetAudio): void {
    if (this.rested === ctx) {
      this.rested = null;
      void ctx.resume().catch(() => {});
    }
    this.restLater(ctx);
  }

  private restLater(ctx: PetAudio): void {
    if (this.restTimer !== 0) this.timers.clear(this.restTimer);
    this.restTimer = this.timers.set(() => {
      this.restTimer = 0;
      if (ctx.state !== "running") return;
      this.rested = ctx;
      void ctx.suspend().catch(() => {});
    }, petAudioRestMs);
  }

  // Plays one sound (arg: the pitch of "boing", the speed of "whee", the impact of "plop") unless
  // there is no open context or the name played less than its gap ago.
  play(ctx: PetAudio | null, name: PetSoundName, arg = 1): void {
    if (!ctx || ctx.state === "closed") return;
    const now = ctx.currentTime;
    if (now - (this.last.get(name) ?? -9) < gaps[name]) return;
    this.last.set(name, now);
    this.wake(ctx);
    try {
      if (name === "woozy") playWoozy(ctx, now);
      else for (const v of voices(name, arg)) playVoice(ctx, now, v);
    } catch {
      // A broken audio device leaves the pet silent.
    }
  }

  // The celebration's three notes, only while the context runs or rests.
  chime(ctx: PetAudio | null): void {
    if (!ctx || (ctx.state !== "running" && this.rested !== ctx)) return;
    this.wake(ctx);
    const now = ctx.currentTime;
    try {
      for (const v of [
        [523, 0, 0.3, 0.035],
        [659, 0.09, 0.3, 0.035],
        [784, 0.18, 0.3, 0.035],
      ] as Voice[])
        playVoice(ctx, now, v);
    } catch {
      // silent
    }
  }
}
