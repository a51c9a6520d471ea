// The pet's model and behaviour: start-up, the planner and its actions, physics, pointer input,
// the events it follows and its frame loop. Everything it touches from outside comes in through
// `PetDeps`, so the page passes the real window and a test passes a manual clock, a seeded
// random source and its own frame function. Runs on the page's one script thread.
import { jobSummary, withProgress, type GameProgress, type GameView } from "../rail";
import { bubbleFont, characterPose, drawBubble, drawCharacter, drawParticles as drawParticlesImpl, headTop, type BodyLook, type BubbleContent, type Mood, type Scene } from "./draw";
import { emitParticles, updateParticles, type Particle, type ParticleKind } from "./particles";
import { PetVoice, type PetAudio, type PetSoundName } from "./petSounds";

export interface PetCanvas {
  width: number;
  height: number;
  getContext(kind: "2d"): CanvasRenderingContext2D | null;
  setPointerCapture?(id: number): void;
  releasePointerCapture?(id: number): void;
}

export interface PetDeps {
  canvas: PetCanvas;
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  now: () => number; // seconds, monotonic
  random: () => number;
  requestFrame: (cb: () => void) => number;
  cancelFrame: (id: number) => void;
  setTimer: (cb: () => void, ms: number) => number;
  pageHidden: () => boolean;
  clearTimer: (id: number) => void;
  view: () => { width: number; height: number; ratio: number };
  hour: () => number; // the local hour, 0 to 23
  reducedMotion: boolean;
  fontReady: () => Promise<unknown>;
  makeAudio: () => PetAudio | null;
}

export interface PetBody extends BodyLook {
  vx: number;
  vy: number;
  spinV: number;
  squashV: number;
  squashTarget: number;
  leanV: number;
  moodUntil: number;
  blinkAt: number;
  lookTX: number;
  lookTY: number;
  glanceAt: number;
  hovered: boolean;
  bounce: boolean;
}

export type Action =
  | { kind: "hop"; dx: number; height: number; flip?: boolean; elapsed?: number; phase?: number }
  | { kind: "wait"; t: number; mood?: Mood; elapsed?: number; phase?: number }
  | { kind: "sway"; t: number; elapsed?: number; phase?: number }
  | { kind: "stretch"; t: number; elapsed?: number; phase?: number }
  | { kind: "sleep"; elapsed?: number; phase?: number };

const G = 1500;
const margin = 30;
// Animation frames per processed frame while nothing moves but the character's breath (about
// 10 a second) and while asleep (about 5): each drawn frame costs a composite of the whole
// strip, and the breath moves less than a pixel between two of them. A sway or stretch, or the
// spring after a landing, is drawn every fourth frame (about 15 a second); a flight, particles
// or the hover every third (about 20), enough for a hop to read as one at a third of the
// composites; only a drag, which follows the player's hand, every frame. The hit box is looked
// at in a processed frame at most every fourth animation frame.
const calmEvery = 6;
const asleepEvery = 12;
const movingEvery = 4;
const activeEvery = 3;
const hitBoxEvery = 4;
// Left alone (no cursor move, click or window move for a minute), the pet rests: it only waits
// until it falls asleep, its frames come from a timer and ask for no animation frame (5 a second
// awake, 1 asleep), and a frame is drawn only when the picture changed. Every drawn frame
// costs a composite of the whole strip, which under software rendering is tens of milliseconds.
const restAfter = 60;
const restingFrameMs = 200;
const asleepRestingFrameMs = 1000;
// The springs are stepped at most this far at once, so a long frame step stays stable.
const maxSpringStep = 0.02;

export type Pet = ReturnType<typeof createPet>;

// Makes the pet on a canvas. `start` runs the start-up sequence; the rest of the returned object
// is the pet's state and its operations, which the page's listeners and the tests drive.
export function createPet(deps: PetDeps) {
  const U = (a: number, b: number) => a + (b - a) * deps.random();
  const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);
  const loadTime = deps.now();

  const body: PetBody = {
    x: 0,
    y: 0,
    vx: 0,
    vy: 0,
    air: false,
    facing: -1,
    spin: 0,
    spinV: 0,
    squash: 0,
    squashV: 0,
    squashTarget: 0,
    lean: 0,
    leanV: 0,
    mood: "normal",
    moodUntil: 0,
    blinkAt: 2,
    blinking: 0,
    lookX: 0,
    lookY: 0,
    lookTX: 0,
    lookTY: 0,
    glanceAt: 0,
    hover: 0,
    hovered: false,
    carried: false,
    bounce: false,
  };

  const s = {
    width: 0,
    height: 0,
    ratio: 1,
    ground: 0,
    inside: false,
    layoutKnown: false,
    plan: [] as Action[],
    current: null as Action | null,
    asleep: false,
    lastActivity: loadTime,
    shake: 0,
    cursor: null as [number, number] | null,
    // Whether a cursor report came since the window was last shown again: only then is the
    // next one a move.
    cursorFollowed: true,
    clicks: [] as number[],
    nextZ: 0,
    nextRemark: loadTime + 40,
    view: null as GameView | null,
    gameId: null as string | null,
    firstLanding: true,
    hiddenSince: 0,
    lastHitKey: "",
    particles: [] as Particle[],
    speech: null as { text: string; born: number; until: number } | null,
    audio: null as PetAudio | null,
    press: null as { id: number; x: number; y: number } | null,
    trail: [] as { x: number; y: number; t: number }[],
    frameRequest: 0,
    restTimer: 0,
    restFrame: false,
    looping: false,
    lastFrame: 0,
    frameCount: 0,
    lastHitCheck: 0,
    // What the canvas shows, as `picture` describes it; empty when it must be drawn.
    shown: "",
  };
  const voice = new PetVoice({ set: deps.setTimer, clear: deps.clearTimer });
  const unlisten: (() => void)[] = [];

  const k = () => (s.inside ? 0.7 : 1);
  const stateKind = () => s.view?.state?.kind ?? "";
  const topY = () => Math.max(0, s.ground - 42 * k() - 4);

  function measure(): void {
    const v = deps.view();
    s.width = v.width;
    s.height = v.height;
    s.ratio = v.ratio || 1;
    if (!s.layoutKnown) s.ground = s.height - 2;
    deps.canvas.width = Math.round(s.width * s.ratio);
    deps.canvas.height = Math.round(s.height * s.ratio);
    s.shown = "";
    body.x = clamp(body.x, margin, Math.max(margin, s.width - margin));
  }

  const clampX = (x: number) => clamp(x, margin, Math.max(margin, s.width - margin));

  function setMood(mood: Mood, d: number): void {
    body.mood = mood;
    body.moodUntil = deps.now() + d;
  }

  function baseMood(): Mood {
    if (s.asleep) return "sleep";
    if (stateKind() === "error") return "sad";
    return "normal";
  }

  function say(text: string, seconds: number): void {
    const now = deps.now();
    s.speech = { text, born: now, until: now + seconds };
  }

  function playSound(name: PetSoundName, arg?: number): void {
    voice.play(s.audio, name, arg);
  }

  function emit(kind: ParticleKind, count: number, impact = 0): void {
    const look = body as BodyLook;
    emitParticles(
      s.particles,
      kind,
      kind === "dust" ? (impact > 500 ? 6 : 4) : count,
      { x: body.x, feetY: s.ground - body.y, ground: s.ground, head: headTop(look, scene()), facing: body.facing, k: k() },
      deps.random,
    );
  }

  function scene(): Scene {
    return { ground: s.ground, k: k(), width: s.width, t: deps.now() };
  }

  function hitBox() {
    const kk = k();
    const w0 = 56 * 1.08 * kk * (1 + 0.85 * Math.max(0, body.squash));
    const h0 = 42 * kk * (1 - Math.min(0, body.squash));
    return { x: body.x - w0 / 2 - 6, y: s.ground - body.y - h0 - 8, w: w0 + 12, h: h0 + 14 };
  }

  function inHitBox(px: number, py: number): boolean {
    const b = hitBox();
    return b.x <= px && px <= b.x + b.w && b.y <= py && py <= b.y + b.h;
  }

  function launchHop(dx: number, height: number, flip = false): void {
    const u = Math.sqrt(2 * G * height);
    const T = (2 * u) / G;
    body.vx = (clamp(body.x + dx, margin, s.width - margin) - body.x) / T;
    body.vy = u;
    body.air = true;
    body.bounce = false;
    if (Math.abs(dx) > 1) body.facing = Math.sign(dx);
    body.squash = -0.26;
    body.squashV = 0;
    body.spinV = flip ? ((2 * Math.PI) / T) * (dx < 0 ? -1 : 1) : 0;
  }

  function land(): void {
    const impact = -body.vy;
    body.y = 0;
    if (body.bounce && impact > 560) {
      body.vy = 0.38 * impact;
      body.vx *= 0.6;
      body.squash = 0.4;
      body.squashV = 0;
      emit("dust", 0, impact);
      playSound("boing", 0.8 + Math.min(0.3, impact / 3000));
      return;
    }
    if (body.bounce) playSound("plop", impact);
    body.air = false;
    body.bounce = false;
    body.vx = body.vy = body.spin = body.spinV = 0;
    body.squash = Math.min(0.42, 0.14 + impact / 2600);
    body.squashV = 0;
    emit("dust", 0, impact);
    if (s.firstLanding) {
      s.firstLanding = false;
      setMood("happy", 1.6);
      say("Hi!", 2.2);
    }
  }

  function wake(quiet: boolean): void {
    if (!s.asleep) return;
    s.asleep = false;
    s.plan = [];
    s.current = null;
    body.squashTarget = 0;
    setMood("surprised", 0.7);
    s.lastActivity = deps.now();
    if (!body.air && !body.carried) launchHop(0, 18);
    if (!quiet) playSound("pip");
  }

  function clearPlan(): void {
    s.plan = [];
    const c = s.current;
    if (!(c && c.kind === "hop" && (c.phase ?? 0) === 1 && body.air)) s.current = null;
    body.squashTarget = 0;
  }

  function celebrate(): void {
    wake(true);
    clearPlan();
    setMood("happy", 3.8);
    say("Yay!", 2.6);
    emit("confetti", 46);
    emit("spark", 10);
    voice.chime(s.audio);
    s.plan = [
      { kind: "hop", dx: 0, height: 52 },
      { kind: "hop", dx: 0, height: 38 },
      { kind: "hop", dx: U(-30, 30), height: 72, flip: true },
      { kind: "wait", t: 1.2, mood: "happy" },
    ];
  }

  function idleLimit(): number {
    const h = deps.hour();
    return h >= 22 || h <= 5 ? 45 : 150;
  }

  function walk(): Action[] {
    let target: number;
    if (s.width < 160) target = s.width / 2;
    else {
      target = U(margin, s.width - margin);
      for (let i = 1; i < 8 && Math.abs(target - body.x) < 60; i++) target = U(margin, s.width - margin);
    }
    const d = target - body.x;
    const n = clamp(Math.round(Math.abs(d) / 72), 1, 6);
    const hops: Action[] = [];
    for (let i = 0; i < n; i++) hops.push({ kind: "hop", dx: d / n, height: U(20, 36) });
    hops.push({ kind: "wait", t: U(0.6, 1.4) });
    return hops;
  }

  function planNext(t: number): void {
    if (body.carried || body.air || s.current || s.plan.length > 0) return;
    const kind = stateKind();
    if (kind === "playing") {
      if (!s.asleep) s.plan = [{ kind: "wait", t: 0.4, mood: "sleep" }, { kind: "sleep" }];
      return;
    }
    if (s.asleep) return;
    if (t - s.lastActivity > idleLimit()) {
      s.plan = [{ kind: "stretch", t: 0.9 }, { kind: "wait", t: 0.7, mood: "sleep" }, { kind: "sleep" }];
      return;
    }
    if (kind === "working") {
      s.plan = [
        { kind: "hop", dx: U(-14, 14), height: U(10, 20) },
        { kind: "wait", t: U(1.2, 2.6) },
      ];
      return;
    }
    if (t > s.nextRemark) {
      s.nextRemark = t + U(40, 70);
      if (kind === "updateAvailable") say("Update!", 2.5);
      else if (kind === "maintenance") say("Brb!", 2.5);
      else if (kind === "offline") say("?", 2);
      else if (kind === "notInstalled") say("Install me?", 2.5);
    }
    if (deps.reducedMotion || resting(t)) {
      s.plan = [{ kind: "wait", t: U(3, 6) }];
      return;
    }
    const r = deps.random();
    if (r < 0.4) s.plan = walk();
    else if (r < 0.62) s.plan = [{ kind: "wait", t: U(1.5, 4) }];
    else if (r < 0.74) s.plan = [{ kind: "sway", t: U(2.4, 4) }];
    else if (r < 0.83) s.plan = [{ kind: "stretch", t: 0.9 }, { kind: "wait", t: 0.8 }];
    else if (r < 0.92)
      s.plan = [
        { kind: "hop", dx: 0, height: 14 },
        { kind: "hop", dx: 0, height: 24 },
        { kind: "wait", t: 1 },
      ];
    else
      s.plan = [
        { kind: "hop", dx: U(-40, 40), height: 66, flip: true },
        { kind: "wait", t: 1.2, mood: "happy" },
      ];
  }

  // Runs the current action for one frame step; true when it has ended.
  function step(a: Action, t: number, dt: number): boolean {
    const first = a.elapsed === undefined;
    if (first) {
      a.elapsed = 0;
      a.phase = 0;
    } else a.elapsed! += dt;
    const e = a.elapsed!;
    switch (a.kind) {
      case "hop":
        if (a.phase === 0) {
          body.squashTarget = 0.3;
          if (e >= 0.11) {
            a.phase = 1;
            body.squashTarget = 0;
            launchHop(a.dx, a.height, a.flip);
          }
          return false;
        }
        if (a.phase === 1) {
          if (!body.air) {
            a.phase = 2;
            a.elapsed = 0;
          }
          return false;
        }
        return e >= 0.12;
      case "wait":
        if (first && a.mood) setMood(a.mood, a.t + 0.2);
        return e >= a.t;
      case "sway":
        if (first) setMood("happy", a.t);
        return e >= a.t;
      case "stretch":
        if (e >= a.t) {
          body.squashTarget = 0;
          return true;
        }
        body.squashTarget = e < 0.6 * a.t ? -0.24 : 0.08;
        return false;
      case "sleep":
        if (first) {
          s.asleep = true;
          setMood("sleep", Infinity);
          s.nextZ = t + 0.4;
        }
        body.squashTarget = 0.06;
        if (t > s.nextZ) {
          emit("z", 1);
          s.nextZ = t + 1.3;
        }
        return false;
    }
  }

  function runAction(t: number, dt: number): void {
    if (!s.current) {
      const next = s.plan.shift();
      if (!next) return;
      s.current = next;
    }
    if (step(s.current, t, dt)) s.current = null;
  }

  function physics(t: number, dt: number): void {
    const kk = k();
    if (body.air && !body.carried) {
      body.vy -= G * dt;
      body.y += body.vy * dt;
      body.x += body.vx * dt;
      body.spin += body.spinV * dt;
      const lo = margin;
      const hi = s.width - margin;
      if (body.x < lo || body.x > hi) {
        body.x = clamp(body.x, lo, hi);
        if (Math.abs(body.vx) > 260) playSound("bonk");
        body.vx = -0.45 * body.vx;
      }
      body.y = Math.min(body.y, topY());
      if (body.y <= 0 && body.vy < 0) land();
    }
    const sqT = body.air ? (body.vy > 0 ? -0.16 : -0.05) : body.squashTarget;
    body.squashV += (-(body.squash - sqT) * 300 - body.squashV * 13) * dt;
    body.squash = clamp(body.squash + body.squashV * dt, -0.4, 0.5);

    const c = s.current;
    const leanT = body.air
      ? clamp(0.0012 * body.vx, -0.25, 0.25)
      : c && c.kind === "sway"
        ? 0.1 * Math.sin(2.8 * (c.elapsed ?? 0))
        : 0;
    body.leanV += (-(body.lean - leanT) * 120 - body.leanV * 9) * dt;
    body.lean = clamp(body.lean + body.leanV * dt, -0.6, 0.6);

    s.shake *= Math.exp(-2 * dt);
    body.hover += ((body.hovered ? 1 : 0) - body.hover) * Math.min(1, 8 * dt);

    const eyeX = body.x;
    const eyeY = s.ground - body.y - 0.55 * 42 * kk;
    if (s.cursor && Math.hypot(s.cursor[0] - eyeX, s.cursor[1] - eyeY) <= 650) {
      body.lookTX = clamp((s.cursor[0] - eyeX) / 140, -1, 1);
      body.lookTY = clamp((s.cursor[1] - eyeY) / 140, -1, 1);
    } else if (t > body.glanceAt) {
      body.glanceAt = t + U(1.5, 4);
      body.lookTX = 0.8 * U(-1, 1);
      body.lookTY = U(-0.4, 0.6);
    }
    const f = Math.min(1, 10 * dt);
    body.lookX += (body.lookTX - body.lookX) * f;
    body.lookY += (body.lookTY - body.lookY) * f;

    if (t > body.blinkAt) {
      body.blinking = 0.13;
      body.blinkAt = deps.random() < 0.15 ? t + 0.28 : t + U(2.5, 6.5);
    }
    body.blinking = Math.max(0, body.blinking - dt);

    if (body.hover > 0.8 && (body.mood === "normal" || body.mood === "happy")) {
      body.mood = "happy";
      body.moodUntil = Math.max(body.moodUntil, t + 0.3);
    }
    if (body.mood !== "normal" && t > body.moodUntil) {
      body.mood = baseMood();
      body.moodUntil = body.mood === "sleep" ? Infinity : 0;
    }
  }

  // What the bubble shows now: the speech while it lasts, else the running job's progress.
  function bubble(now: number): BubbleContent | null {
    if (s.speech && now < s.speech.until) {
      return { text: s.speech.text, born: s.speech.born, alpha: Math.min(1, (s.speech.until - now) / 0.25), dot: null };
    }
    if (s.view && !s.asleep) {
      const sum = jobSummary(s.view);
      if (sum) return { text: sum.percent === null ? sum.word : `${Math.floor(sum.percent)}%`, born: null, alpha: 1, dot: sum.color };
    }
    return null;
  }

  // Sleep letters do not count: one is always alive while asleep, and they drift slowly enough
  // for the sleeping rate, which would otherwise never apply.
  function active(): boolean {
    return (
      body.air || body.carried || s.particles.some((p) => p.kind !== "z") || s.press !== null || body.hover > 0.05
    );
  }

  // On the ground and awake, the body still moves while an action other than a wait runs (a
  // sway, a stretch) or while it springs back from a landing.
  function moving(): boolean {
    const kind = s.current?.kind;
    return (kind !== undefined && kind !== "wait" && kind !== "sleep") || Math.abs(body.squashV) > 0.05;
  }

  function resting(t: number): boolean {
    return t - s.lastActivity > restAfter;
  }

  // The time until the next processed frame while the pet rests; 0 while it is in use, active or
  // moving, when every animation frame comes.
  function restingWait(t: number): number {
    if (!resting(t) || active() || moving()) return 0;
    return s.asleep ? asleepRestingFrameMs : restingFrameMs;
  }

  function next(t: number): void {
    if (!s.looping || s.frameRequest !== 0 || s.restTimer !== 0) return;
    const wait = restingWait(t);
    if (wait === 0) {
      s.frameRequest = deps.requestFrame(frame);
      return;
    }
    s.restTimer = deps.setTimer(restingFrame, wait);
  }

  // A resting frame is processed in its timer, with no animation frame asked for: a frame asked
  // for costs the page's compositor and the window's a frame's work even when nothing is drawn,
  // and a resting pet draws in only one of three or so. What it draws is shown with the next
  // frame as from an animation frame. A hidden page waits for an animation frame, which comes
  // only once it is shown again.
  function restingFrame(): void {
    s.restTimer = 0;
    s.restFrame = true;
    if (deps.pageHidden()) s.frameRequest = deps.requestFrame(frame);
    else frame();
  }

  // Activity ends a resting wait at once: the next animation frame is processed.
  function hurry(): void {
    if (!s.looping || s.restTimer === 0) return;
    deps.clearTimer(s.restTimer);
    s.restTimer = 0;
    s.restFrame = true;
    s.frameRequest = deps.requestFrame(frame);
  }

  function frame(): void {
    s.frameRequest = 0;
    s.frameCount++;
    const t = deps.now();
    // A frame that a resting wait asked for is always processed.
    const slow = s.restFrame;
    s.restFrame = false;
    try {
      process(t, slow);
    } finally {
      next(t);
    }
  }

  function process(t: number, slow: boolean): void {
    const m = slow || body.carried ? 1 : active() ? activeEvery : s.asleep ? asleepEvery : moving() ? movingEvery : calmEvery;
    if (s.frameCount % m !== 0) return;
    const elapsed = t - s.lastFrame;
    const cap = slow ? (1.5 * asleepRestingFrameMs) / 1000 : Math.max(0.05, (1.5 * m) / 60);
    const dt = elapsed > 0 && Number.isFinite(elapsed) ? Math.min(cap, elapsed) : 0.016;
    s.lastFrame = t;
    planNext(t);
    runAction(t, dt);
    const steps = Math.ceil(dt / maxSpringStep);
    for (let i = 0; i < steps; i++) physics(t, dt / steps);
    updateParticles(s.particles, dt);
    if (body.mood === "hold" && deps.random() < 1.5 * dt) emit("sweat", 1);
    if (slow || s.frameCount - s.lastHitCheck >= hitBoxEvery) {
      s.lastHitCheck = s.frameCount;
      const b = hitBox();
      const key = [b.x, b.y, b.w, b.h].map((v) => Math.round(v)).join(",");
      if (key !== s.lastHitKey) {
        s.lastHitKey = key;
        deps.invoke("pet_hitbox", { x: b.x, y: b.y, w: b.w, h: b.h }).catch(() => {});
      }
    }
    draw(t);
  }

  // Moods whose eyes a blink does not change.
  const closedEyes = new Set<Mood>(["happy", "sleep", "hold", "dizzy"]);

  // What a drawn frame shows, to the device pixel: the body's place, size, turn and face, the
  // sleep letters and the bubble. Two frames with the same description look the same. Only for a
  // pet that is not active: flights, drags and other particles are drawn in every frame.
  function picture(t: number): string {
    const kk = k();
    const px = (v: number) => Math.round(v * s.ratio);
    const pose = characterPose(body, { ground: s.ground, k: kk, width: s.width, t });
    const parts: (string | number)[] = [
      px(body.x), px(body.y), px(56 * kk * pose.sx), px(42 * kk * pose.sy), Math.round(pose.turn * 200), Math.round(pose.fold * 40),
      body.mood, body.blinking > 0 && !closedEyes.has(body.mood) ? 1 : 0, px(3 * kk * body.lookX + 1.2 * kk * body.facing), px(1.8 * kk * body.lookY),
      Math.round(body.hover * 40),
    ];
    for (const p of s.particles) parts.push(p.kind, px(p.x), px(p.y), Math.round((p.life / p.max) * 40));
    const bub = bubble(t);
    if (bub) parts.push(bub.text, bub.dot ?? "", Math.round(bub.alpha * 40), bub.born === null ? 1 : Math.round(Math.min(1, (t - bub.born) / 0.16) * 40));
    return parts.join(",");
  }

  function draw(t: number): void {
    const ctx = deps.canvas.getContext("2d");
    if (!ctx) return;
    if (!active()) {
      const now = picture(t);
      if (now === s.shown) return;
      s.shown = now;
    } else {
      s.shown = "";
    }
    ctx.setTransform(s.ratio, 0, 0, s.ratio, 0, 0);
    ctx.clearRect(0, 0, s.width, s.height);
    const sc: Scene = { ground: s.ground, k: k(), width: s.width, t };
    drawCharacter(ctx, body, sc);
    drawParticlesSafe(ctx, sc);
    const bub = bubble(t);
    if (bub) drawBubble(ctx, bub, body, sc);
  }

  function drawParticlesSafe(ctx: CanvasRenderingContext2D, sc: Scene): void {
    drawParticlesImpl(ctx, s.particles, body, sc);
  }

  function startLoop(): void {
    if (s.looping) return;
    s.looping = true;
    s.lastFrame = deps.now();
    s.frameRequest = deps.requestFrame(frame);
  }

  function stopLoop(): void {
    s.looping = false;
    if (s.frameRequest !== 0) deps.cancelFrame(s.frameRequest);
    s.frameRequest = 0;
    if (s.restTimer !== 0) deps.clearTimer(s.restTimer);
    s.restTimer = 0;
    s.shown = "";
    const ctx = deps.canvas.getContext("2d");
    if (ctx) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, deps.canvas.width, deps.canvas.height);
    }
  }

  function takeView(view: GameView): void {
    const prev = stateKind();
    s.view = view;
    const kind = stateKind();
    if (kind === prev) return;
    s.lastActivity = deps.now();
    if (s.asleep && kind !== "playing") wake(false);
    switch (kind) {
      case "playing":
        clearPlan();
        break;
      case "working":
        if (prev !== "paused") say("Let's go!", 1.8);
        break;
      case "error":
        setMood("sad", 4);
        say("Oops…", 2.5);
        break;
      case "maintenance":
        say("Brb!", 2.5);
        break;
      case "updateAvailable":
        say("Update!", 2.5);
        break;
      case "paused":
        say("Paused", 1.6);
        break;
    }
  }

  const forThisGame = (id: unknown) => s.gameId === null || s.gameId === id;

  const handlers: Record<string, (payload: unknown) => void> = {
    "pet:layout": (p) => {
      const l = (p ?? {}) as { ground?: number; inside?: boolean };
      if (typeof l.ground === "number") {
        s.ground = l.ground;
        s.layoutKnown = true;
      }
      s.inside = l.inside === true;
      measure();
    },
    "pet:moved": (p) => {
      if (body.carried || !Array.isArray(p)) return;
      const dx = Number(p[0]) || 0;
      const dy = Number(p[1]) || 0;
      s.lastActivity = deps.now();
      if (s.asleep) wake(false);
      s.shake += Math.abs(dx) + Math.abs(dy);
      body.x = clampX(body.x - 0.45 * dx);
      body.leanV += clamp(-0.045 * dx, -2.6, 2.6);
      if (!body.air && dy < -1.5) body.squashV += clamp(-0.4 * dy, 0, 7);
      if (!body.air && dy > 1.5) {
        body.air = true;
        body.y = Math.min(0.8 * dy, 30);
        body.vx = body.vy = 0;
      }
      if (Math.abs(dx) + Math.abs(dy) > 12 && body.mood !== "dizzy") setMood("hold", 0.5);
      if (s.shake > 750 && body.mood !== "dizzy") {
        s.shake = 0;
        setMood("dizzy", 2.4);
        emit("star", 3);
        say("Whoa…", 1.6);
        playSound("woozy");
      }
    },
    "pet:cursor": (p) => {
      if (!Array.isArray(p)) return;
      const cx = Number(p[0]);
      const cy = Number(p[1]);
      if (!Number.isFinite(cx) || !Number.isFinite(cy)) return;
      s.cursor = [cx, cy];
      if (!s.press) body.hovered = inHitBox(cx, cy);
      // The first report after the window is shown says where the pointer is, not that it moved:
      // the window coming back (or the strip placed elsewhere with it) is not the player's doing.
      if (!s.cursorFollowed) {
        s.cursorFollowed = true;
        return;
      }
      s.lastActivity = deps.now();
      if (s.asleep && Math.hypot(cx - body.x, cy - (s.ground - body.y - 20)) <= 70) wake(false);
    },
    "pet:visible": (p) => {
      const now = deps.now();
      if (p === false) {
        s.hiddenSince = now;
        stopLoop();
        return;
      }
      if (p !== true) return;
      startLoop();
      // Shown again (a restore, a second start, the tray) is not the player's activity: the pet
      // goes on as it was, resting or asleep, and its last activity stays what it was, so the
      // window's return costs no more than the frames the pet draws anyway. Only an awake pet
      // greets after a while away.
      if (s.hiddenSince !== 0 && now - s.hiddenSince > 30 && !s.asleep) say("Hi!", 1.8);
      s.hiddenSince = 0;
      s.cursorFollowed = false;
    },
    "game-changed": (p) => {
      const v = p as GameView | null;
      if (v && typeof v === "object" && forThisGame(v.id)) takeView(v);
    },
    // The progress alone changes no state kind, so nothing of the pet's reaction to a new view.
    "game-progress": (p) => {
      const view = withProgress(s.view, p as GameProgress | null);
      if (view && forThisGame(view.id)) s.view = view;
    },
    "job-finished": (p) => {
      const j = (p ?? {}) as { gameId?: string; kind?: string };
      if (!forThisGame(j.gameId)) return;
      if (j.kind === "install" || j.kind === "update") celebrate();
      else if (j.kind === "repair") {
        setMood("happy", 2);
        say("All good!", 2);
        s.plan = [
          { kind: "hop", dx: 0, height: 30 },
          { kind: "wait", t: 1 },
        ];
      }
    },
  };

  // Whatever an event changed is seen at the next animation frame, also by a resting pet.
  for (const [event, handler] of Object.entries(handlers)) {
    handlers[event] = (payload) => {
      handler(payload);
      hurry();
    };
  }

  // Pointer input on the canvas, in page pixels.
  function pointerDown(id: number, x: number, y: number): void {
    if (!inHitBox(x, y)) return;
    try {
      if (!s.audio) s.audio = deps.makeAudio();
      voice.pressed(s.audio);
    } catch {
      s.audio = null;
    }
    s.press = { id, x, y };
    s.trail = [{ x, y, t: deps.now() }];
    hurry();
    try {
      deps.canvas.setPointerCapture?.(id);
    } catch {
      // The pointer may already be gone.
    }
    deps.invoke("pet_dragging", { on: true }).catch(() => {});
  }

  function pointerMove(x: number, y: number): void {
    body.hovered = inHitBox(x, y);
    hurry();
    if (!s.press) return;
    s.trail.push({ x, y, t: deps.now() });
    if (s.trail.length > 6) s.trail.shift();
    if (!body.carried && Math.hypot(x - s.press.x, y - s.press.y) > 6) {
      clearPlan();
      wake(true);
      body.carried = true;
      body.air = false;
      body.spin = 0;
      setMood("hold", Infinity);
      playSound("eep");
    }
    if (body.carried) {
      const old = body.x;
      body.x = clampX(x);
      body.y = clamp(s.ground - y - 0.4 * 42 * k(), 0, topY());
      body.leanV += clamp(0.08 * (body.x - old), -2, 2);
      body.squashTarget = -0.18;
    }
  }

  function pointerUp(): void {
    if (!s.press) return;
    try {
      deps.canvas.releasePointerCapture?.(s.press.id);
    } catch {
      // already released
    }
    deps.invoke("pet_dragging", { on: false }).catch(() => {});
    s.press = null;
    const now = deps.now();
    s.lastActivity = now;
    hurry();
    if (body.carried) {
      const a = s.trail[0];
      const z = s.trail[s.trail.length - 1];
      const dt = Math.max(0.016, z.t - a.t);
      body.carried = false;
      body.squashTarget = 0;
      body.vx = clamp((z.x - a.x) / dt, -900, 900);
      body.vy = clamp(-(z.y - a.y) / dt, -300, 900);
      body.air = true;
      body.bounce = true;
      body.spinV = Math.abs(body.vx) > 500 ? 9 * Math.sign(body.vx) : 0;
      setMood("surprised", 0.9);
      const speed = Math.hypot(body.vx, body.vy);
      if (speed > 380) playSound("whee", speed);
      return;
    }
    wake(true);
    s.clicks = s.clicks.filter((c) => now - c <= 1.6);
    s.clicks.push(now);
    const n = s.clicks.length;
    clearPlan();
    if (n >= 5) {
      s.clicks = [];
      setMood("dizzy", 2.4);
      emit("star", 3);
      say("Whoa…", 1.6);
      playSound("woozy");
      return;
    }
    setMood("happy", 1.4);
    emit("heart", 2 + n);
    playSound("boing", 1 + 0.08 * n);
    if (!body.air) launchHop(0, 46 + 8 * n, n === 4);
  }

  function pointerLeave(): void {
    if (!s.press) body.hovered = false;
  }

  // The start-up sequence; resolves once the loop runs and the events are subscribed.
  async function start(): Promise<void> {
    measure();
    try {
      const l = (await deps.invoke("pet_layout")) as { ground?: number; inside?: boolean } | null;
      if (l && typeof l.ground === "number") {
        s.ground = l.ground;
        s.layoutKnown = true;
        s.inside = l.inside === true;
      }
      measure();
    } catch {
      // The defaults stay until a layout event arrives.
    }
    try {
      const boot = (await deps.invoke("bootstrap")) as { games?: GameView[] } | null;
      const first = boot?.games?.[0];
      if (first && typeof first.id === "string") {
        s.gameId = first.id;
        s.view = first;
      }
    } catch {
      // Events of every game are taken.
    }
    await Promise.race([deps.fontReady().catch(() => {}), new Promise((r) => setTimeout(r, 800))]);
    body.x = clamp(0.72 * s.width, margin, s.width - margin);
    body.y = topY();
    body.air = true;
    body.vy = 0;
    startLoop();
    for (const [event, handler] of Object.entries(handlers)) {
      deps.listen(event, handler).then(
        (stop) => unlisten.push(stop),
        () => {},
      );
    }
  }

  return {
    body,
    state: s,
    k,
    start,
    measure,
    frame,
    hitBox,
    launchHop,
    land,
    wake,
    clearPlan,
    celebrate,
    planNext,
    say,
    setMood,
    bubble,
    handlers,
    pointerDown,
    pointerMove,
    pointerUp,
    pointerLeave,
    startLoop,
    stopLoop,
    voice,
    bubbleFont,
  };
}
