// Interface sounds: short synthesized tones for hovering, clicking, ticking and unticking, and
// the home page's main action. Made with Web Audio on one context that the first press creates;
// without an audio device every step fails quietly and nothing plays. The context rests
// (suspended) while no sound plays and wakes for the next one.

export type SoundName = "hover" | "click" | "action" | "on" | "off";

interface Tone {
  offset: number; // seconds after the sound's start
  from: number; // Hz
  to?: number; // Hz; glides there when given
  duration: number; // seconds
  peak: number;
  glide?: number; // share of the duration the glide takes
}

const masterGain = 2;
const defaultGlide = 0.4;

export const uiSounds: Record<SoundName, () => Tone[]> = {
  hover: () => [{ offset: 0, from: 1450 + Math.random() * 150, to: 1750, duration: 0.05, peak: 0.011, glide: 0.5 }],
  click: () => [{ offset: 0, from: 420, to: 780, duration: 0.12, peak: 0.034, glide: 0.35 }],
  action: () => [
    { offset: 0, from: 330, to: 700, duration: 0.24, peak: 0.045 },
    { offset: 0.05, from: 660, to: 990, duration: 0.22, peak: 0.024 },
  ],
  on: () => [
    { offset: 0, from: 560, to: 820, duration: 0.08, peak: 0.03 },
    { offset: 0.06, from: 840, to: 1000, duration: 0.1, peak: 0.024 },
  ],
  off: () => [
    { offset: 0, from: 720, to: 540, duration: 0.08, peak: 0.03 },
    { offset: 0.06, from: 520, to: 380, duration: 0.1, peak: 0.022 },
  ],
};

function playTone(ctx: AudioContext, tone: Tone, t: number): void {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = "sine";
  osc.frequency.setValueAtTime(tone.from, t);
  if (tone.to !== undefined) {
    osc.frequency.exponentialRampToValueAtTime(tone.to, t + tone.duration * (tone.glide ?? defaultGlide));
  }
  gain.gain.setValueAtTime(0.0001, t);
  gain.gain.exponentialRampToValueAtTime(tone.peak * masterGain, t + 0.008);
  gain.gain.exponentialRampToValueAtTime(0.0001, t + tone.duration);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(t);
  osc.stop(t + tone.duration + 0.02);
}

let context: AudioContext | null = null;

// A running context renders silence without end: the page's audio thread and the web engine's
// audio service wake every few milliseconds, minimised and hidden too (about 2 % of a core).
// So it is suspended once this long has passed without a sound or a press (longer than the
// longest sound), and woken for the next one. A suspended context keeps its time still, so a
// sound scheduled before the wake plays whole once it runs.
export const audioRestMs = 2_000;
let restTimer: ReturnType<typeof setTimeout> | undefined;
let resting = false;

function wakeAndRestLater(ctx: AudioContext): void {
  if (resting || ctx.state === "suspended") {
    resting = false;
    ctx.resume().catch(() => {});
  }
  clearTimeout(restTimer);
  restTimer = setTimeout(() => {
    restTimer = undefined;
    if (ctx !== context || ctx.state !== "running") return;
    resting = true;
    ctx.suspend().catch(() => {});
  }, audioRestMs);
}

// Plays one sound from the context's current time; nothing before the first press or once the
// context is closed. Called by the sound hooks below (and by pages for their own moments).
export function playUiSound(name: SoundName): void {
  const ctx = context;
  if (!ctx || ctx.state === "closed") return;
  try {
    wakeAndRestLater(ctx);
    const start = ctx.currentTime;
    for (const tone of uiSounds[name]()) playTone(ctx, tone, start + tone.offset);
  } catch {
    // no device, or the context refused: silence
  }
}

const interactiveSelector =
  'button, a[href], select, summary, [role="button"], [role="tab"], [role="switch"], [role="checkbox"], [role="radio"], [role="menuitem"], [role="option"]';

// The nearest interactive element of an event target, itself included; none when it is
// disabled or marked aria-disabled.
export function interactiveElement(target: EventTarget | null): Element | null {
  if (!(target instanceof Element)) return null;
  const el = target.closest(interactiveSelector);
  if (!el) return null;
  if ((el as HTMLButtonElement).disabled === true || el.getAttribute("aria-disabled") === "true") return null;
  return el;
}

// What pressing an element sounds like.
export function soundOf(el: Element): SoundName {
  const checked = el.getAttribute("aria-checked");
  if (checked !== null) return checked === "true" ? "off" : "on";
  return el.classList.contains("tv-action") ? "action" : "click";
}

const hoverGapMs = 70;

// Installs the sound hooks once, as capture-phase listeners on the document so they run before
// any element's own handlers. Called by the main page's script at start; returns the removal
// (for tests). `makeContext` stands in for the AudioContext constructor in tests.
export function installSoundHooks(
  doc: Document = document,
  makeContext: () => AudioContext = () => new AudioContext(),
): () => void {
  let lastHovered: Element | null = null;
  let lastHoverAt = -Infinity;

  const ensureContext = () => {
    try {
      if (!context) context = makeContext();
      if (context.state !== "closed") wakeAndRestLater(context);
    } catch {
      // no audio here: stay silent
    }
  };
  const sound = (el: Element | null) => {
    if (el) playUiSound(soundOf(el));
  };

  const onPointerDown = (e: Event) => {
    ensureContext();
    if ((e as PointerEvent).button === 0) sound(interactiveElement(e.target));
  };
  const onKeyDown = (e: Event) => {
    ensureContext();
    const key = e as KeyboardEvent;
    if (key.repeat || (key.key !== "Enter" && key.key !== " ")) return;
    sound(interactiveElement(doc.activeElement));
  };
  const onPointerOver = (e: Event) => {
    const el = interactiveElement(e.target);
    if (el === lastHovered) return;
    lastHovered = el;
    const now = Date.now();
    if (el && now - lastHoverAt > hoverGapMs) {
      lastHoverAt = now;
      playUiSound("hover");
    }
  };

  doc.addEventListener("pointerdown", onPointerDown, true);
  doc.addEventListener("keydown", onKeyDown, true);
  doc.addEventListener("pointerover", onPointerOver, true);
  return () => {
    doc.removeEventListener("pointerdown", onPointerDown, true);
    doc.removeEventListener("keydown", onKeyDown, true);
    doc.removeEventListener("pointerover", onPointerOver, true);
    clearTimeout(restTimer);
    restTimer = undefined;
    resting = false;
    context = null;
  };
}
