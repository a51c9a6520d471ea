// The pet's behaviour with a manual clock, a seeded random source and frames run by hand.
import { describe, expect, it } from "vitest";
import type { GameView } from "../rail";
import { petRig, RecordingAudio, type RigOptions } from "./petFixture";

// The game "city" in a state given only by the fields a case is about.
const viewOf = (state: Record<string, unknown>) => ({ id: "city", state }) as unknown as GameView;

const layout = { ground: 160, inside: false };

async function started(options: RigOptions = {}) {
  const rig = petRig({ ...options, answers: { pet_layout: () => layout, bootstrap: () => ({ games: [] }), pet_hitbox: () => null, pet_dragging: () => null, ...options.answers } });
  await rig.pet.start();
  return rig;
}

// A pet standing still on the ground at x, with nothing planned.
function standing(rig: ReturnType<typeof petRig>, x = 500) {
  const { body, state } = rig.pet;
  Object.assign(body, { x, y: 0, vx: 0, vy: 0, air: false, squash: 0, squashV: 0, squashTarget: 0, spinV: 0 });
  state.plan = [];
  state.current = null;
}

describe("hit box", () => {
  it.each([
    { inside: false, squash: 0, box: { x: 63.76, y: 110, w: 72.48, h: 56 } },
    { inside: true, squash: 0, box: { x: 72.832, y: 122.6, w: 54.336, h: 43.4 } },
    { inside: false, squash: 0.2, box: { x: 100 - 70.7616 / 2 - 6, y: 110, w: 82.7616, h: 56 } },
    { inside: false, squash: -0.2, box: { x: 63.76, y: 160 - 50.4 - 8, w: 72.48, h: 64.4 } },
  ])("inside $inside, squash $squash", ({ inside, squash, box }) => {
    const rig = petRig();
    rig.pet.measure();
    rig.emit("pet:layout", { ground: 160, inside });
    rig.pet.handlers["pet:layout"]({ ground: 160, inside });
    Object.assign(rig.pet.body, { x: 100, y: 0, squash });
    const got = rig.pet.hitBox();
    for (const key of ["x", "y", "w", "h"] as const) expect(got[key]).toBeCloseTo(box[key], 6);
  });
});

describe("start-up", () => {
  it("falls in from the top, greets on landing, and takes the first game without a word", async () => {
    const error = { id: "city", state: { kind: "error", message: "x" } };
    const rig = await started({ answers: { bootstrap: () => ({ games: [error] }) } });
    const { body, state } = rig.pet;
    expect([state.ground, body.x, body.y, body.air]).toEqual([160, 792, 160 - 42 - 4, true]);
    expect(state.speech).toBeNull();
    expect(rig.calls.map((c) => c[0]).slice(0, 2)).toEqual(["pet_layout", "bootstrap"]);
    rig.frames(60);
    expect(state.speech?.text).toBe("Hi!");
    expect(body.mood).toBe("happy");
    rig.frames(120);
    expect(body.mood).toBe("sad");
  });

  it("keeps ground = height − 2 and takes every game's events when both commands fail", async () => {
    const rig = petRig({ answers: {} });
    await rig.pet.start();
    expect(rig.pet.state.ground).toBe(188);
    rig.emit("game-changed", { id: "other", state: { kind: "paused" } });
    expect(rig.pet.state.speech?.text).toBe("Paused");
  });
});

describe("launchHop", () => {
  it.each([
    { x: 500, dx: 100, height: 30, flip: false, vx: 250, vy: 300, facing: 1, spinV: 0 },
    { x: 1050, dx: 100, height: 30, flip: false, vx: 50, vy: 300, facing: 1, spinV: 0 },
    { x: 500, dx: -40, height: 66, flip: true, vx: -40 / (2 * Math.sqrt(198000) / 1500), vy: Math.sqrt(198000), facing: -1, spinV: -2 * Math.PI / (2 * Math.sqrt(198000) / 1500) },
    { x: 500, dx: 0.5, height: 18, flip: false, vx: 0.5 / (2 * Math.sqrt(54000) / 1500), vy: Math.sqrt(54000), facing: -1, spinV: 0 },
  ])("from $x by $dx at height $height", async ({ x, dx, height, flip, vx, vy, facing, spinV }) => {
    const rig = await started();
    standing(rig, x);
    rig.pet.body.facing = -1;
    rig.pet.launchHop(dx, height, flip);
    const b = rig.pet.body;
    expect(b.vx).toBeCloseTo(vx, 6);
    expect(b.vy).toBeCloseTo(vy, 6);
    expect(b.spinV).toBeCloseTo(spinV, 6);
    expect([b.air, b.bounce, b.facing, b.squash]).toEqual([true, false, facing, -0.26]);
  });
});

describe("landing", () => {
  it.each([
    { bounce: true, impact: 600, air: true, vy: 228, sounds: 1, name: "bounces with a boing" },
    { bounce: true, impact: 560, air: false, vy: 0, sounds: 1, name: "plops at 560" },
    { bounce: false, impact: 900, air: false, vy: 0, sounds: 0, name: "lands a hop silently" },
  ])("$name", async ({ bounce, impact, air, vy, sounds }) => {
    const rig = await started();
    rig.pet.state.firstLanding = false;
    const audio = new RecordingAudio();
    rig.pet.state.audio = audio;
    Object.assign(rig.pet.body, { air: true, bounce, vy: -impact, y: 0 });
    rig.pet.land();
    expect(rig.pet.body.air).toBe(air);
    expect(rig.pet.body.vy).toBeCloseTo(vy, 6);
    expect(audio.oscillators.length).toBe(sounds);
    if (bounce && air) expect(audio.oscillators[0].freq[0][1]).toBeCloseTo(300 * (0.8 + 0.2), 6);
    if (bounce && !air) expect(audio.oscillators[0].freq[0][1]).toBeCloseTo(340 - 90 * (560 / 900), 6);
  });
});

describe("planner", () => {
  const cases = [
    { name: "playing puts it to sleep", kind: "playing", idle: 0, hour: 12, reduced: false, plan: ["wait", "sleep"] },
    { name: "asleep plans nothing", kind: "ready", asleep: true, idle: 500, hour: 12, reduced: false, plan: [] },
    { name: "night limit 45 s", kind: "ready", idle: 46, hour: 23, reduced: false, plan: ["stretch", "wait", "sleep"] },
    { name: "early morning limit 45 s", kind: "ready", idle: 46, hour: 5, reduced: false, plan: ["stretch", "wait", "sleep"] },
    { name: "day limit 150 s", kind: "working", idle: 146, hour: 12, reduced: false, plan: ["hop", "wait"] },
    { name: "idle beats working", kind: "working", idle: 151, hour: 12, reduced: false, plan: ["stretch", "wait", "sleep"] },
    { name: "reduced motion only waits", kind: "ready", idle: 0, hour: 12, reduced: true, plan: ["wait"] },
    { name: "left alone a minute only waits", kind: "ready", idle: 61, hour: 12, reduced: false, plan: ["wait"] },
  ];
  it.each(cases)("$name", async ({ kind, asleep, idle, hour, reduced, plan }) => {
    const rig = await started({ hour, reducedMotion: reduced });
    standing(rig);
    const s = rig.pet.state;
    s.view = viewOf({ kind });
    s.asleep = asleep === true;
    s.lastActivity = rig.clock.t - idle;
    rig.pet.planNext(rig.clock.t);
    expect(s.plan.map((a) => a.kind)).toEqual(plan);
    if (reduced) expect((s.plan[0] as { t: number }).t).toBeGreaterThanOrEqual(3);
  });

  it("walks to the centre of a 150 px view", async () => {
    for (const x of [30, 60, 120]) {
      const draws = [0.1];
      const rig = await started({ width: 150, random: () => draws.shift() ?? 0.5 });
      standing(rig, x);
      rig.pet.state.nextRemark = Infinity;
      rig.pet.planNext(rig.clock.t);
      const hops = rig.pet.state.plan.filter((a) => a.kind === "hop") as { dx: number }[];
      expect(hops.length).toBe(1);
      expect(hops[0].dx).toBeCloseTo(75 - x, 6);
    }
  });

  it("splits a long walk into at most six hops", async () => {
    // r 0.1 walks; the target draw 0.99 lands near the right edge.
    const draws = [0.1, 0.99];
    const rig = await started({ random: () => draws.shift() ?? 0.5 });
    standing(rig, 30);
    rig.pet.state.nextRemark = Infinity;
    rig.pet.planNext(rig.clock.t);
    const kinds = rig.pet.state.plan.map((a) => a.kind);
    expect(kinds).toEqual(["hop", "hop", "hop", "hop", "hop", "hop", "wait"]);
  });
});

describe("pointer", () => {
  async function onGround() {
    const rig = await started();
    rig.frames(60);
    standing(rig);
    return rig;
  }
  const press = (rig: Awaited<ReturnType<typeof onGround>>) => rig.pet.pointerDown(1, 500, 140);

  it("the fourth quick click flips at height 78; the fifth makes it dizzy", async () => {
    const rig = await onGround();
    for (let n = 1; n <= 4; n++) {
      standing(rig);
      press(rig);
      rig.clock.t += 0.1;
      rig.pet.pointerUp();
      expect(rig.pet.body.vy).toBeCloseTo(Math.sqrt(2 * 1500 * (46 + 8 * n)), 6);
      expect(rig.pet.body.spinV !== 0).toBe(n === 4);
    }
    standing(rig);
    press(rig);
    rig.pet.pointerUp();
    expect(rig.pet.body.mood).toBe("dizzy");
    expect(rig.pet.state.speech?.text).toBe("Whoa…");
    expect(rig.pet.state.particles.filter((p) => p.kind === "star").length).toBe(3);
    expect(rig.pet.body.air).toBe(false);
    expect(rig.calls.filter((c) => c[0] === "pet_dragging").map((c) => c[1].on)).toEqual(Array(5).fill([true, false]).flat());
  });

  it("clicks more than 1.6 s apart start a new run", async () => {
    const rig = await onGround();
    for (let n = 0; n < 6; n++) {
      standing(rig);
      press(rig);
      rig.pet.pointerUp();
      rig.clock.t += 1.7;
    }
    expect(rig.pet.body.mood).not.toBe("dizzy");
  });

  it.each([
    { move: 6, carried: false },
    { move: 6.1, carried: true },
  ])("a move of $move px: carried $carried", async ({ move, carried }) => {
    const rig = await onGround();
    press(rig);
    rig.pet.pointerMove(500 + move, 140);
    expect(rig.pet.body.carried).toBe(carried);
    expect(rig.pet.body.mood === "hold").toBe(carried);
  });

  // A running context costs processor time without end, also while the pet is hidden.
  it("the audio context the press makes rests once the sounds are over; a celebration wakes it", async () => {
    const rig = await onGround();
    press(rig);
    rig.pet.pointerUp();
    const audio = rig.pet.state.audio as RecordingAudio;
    expect(audio.state).toBe("running");
    const restsWithin = (seconds: number) => {
      for (let i = 0; i < seconds * 60 && audio.state === "running"; i++) rig.frames(1);
      return audio.state;
    };
    expect(restsWithin(20)).toBe("suspended");

    const sounds = audio.oscillators.length;
    rig.pet.celebrate();
    expect(audio.oscillators.length).toBe(sounds + 3); // the chime, on the woken context
    expect(audio.state).toBe("running");
    expect(restsWithin(20)).toBe("suspended");

    // A context suspended by anything but the rest stays silent for the chime; a press resumes it.
    audio.state = "running";
    rig.pet.voice.pressed(audio);
    audio.state = "suspended";
    rig.pet.celebrate();
    expect(audio.oscillators.length).toBe(sounds + 3);
    standing(rig);
    press(rig);
    expect(audio.state).toBe("running");
  });

  it("ignores a press outside the hit box", async () => {
    const rig = await onGround();
    rig.pet.pointerDown(1, 600, 140);
    expect(rig.pet.state.press).toBeNull();
    expect(rig.calls.some((c) => c[0] === "pet_dragging")).toBe(false);
  });

  it("throws with the velocity of the last six samples, clamped", async () => {
    const rig = await onGround();
    press(rig);
    // Eight samples 10 ms apart, 20 px right and 4 px up each: the last six span 0.05 s.
    for (let i = 1; i <= 8; i++) {
      rig.clock.t += 0.01;
      rig.pet.pointerMove(500 + 20 * i, 140 - 4 * i);
    }
    rig.pet.pointerUp();
    const b = rig.pet.body;
    expect(b.vx).toBe(900); // 100 px / 0.05 s = 2000, clamped
    expect(b.vy).toBeCloseTo(400, 6); // 20 px up / 0.05 s
    expect([b.air, b.bounce, b.carried, b.spinV, b.mood]).toEqual([true, true, false, 9, "surprised"]);
  });

  it("measures a quick flick over at least 0.016 s", async () => {
    const rig = await onGround();
    press(rig);
    rig.pet.pointerMove(510, 150);
    rig.pet.pointerUp();
    expect(rig.pet.body.vx).toBeCloseTo(10 / 0.016, 6);
    expect(rig.pet.body.vy).toBe(-300);
  });
});

describe("window events", () => {
  it.each([
    { move: [0, 10], check: { air: true, y: 8 } },
    { move: [0, 60], check: { air: true, y: 30 } },
    { move: [0, -5], check: { air: false, squashV: 2 } },
    { move: [20, 0], check: { x: 491, mood: "hold", leanV: -0.9 } },
    { move: [8, 0], check: { x: 496.4, mood: "normal" } },
  ])("pet:moved $move", async ({ move, check }) => {
    const rig = await started();
    rig.frames(120);
    standing(rig);
    rig.pet.body.leanV = 0;
    rig.pet.body.mood = "normal";
    rig.emit("pet:moved", move);
    for (const [key, value] of Object.entries(check)) {
      const got = (rig.pet.body as unknown as Record<string, unknown>)[key];
      if (typeof value === "number") expect(got).toBeCloseTo(value, 6);
      else expect(got).toBe(value);
    }
  });

  it("gets dizzy from shaking past 750, and the shake decays by e^−2 a second", async () => {
    const rig = await started();
    rig.frames(120);
    rig.emit("pet:moved", [400, 0]);
    rig.emit("pet:moved", [-300, 0]);
    expect(rig.pet.state.shake).toBe(700);
    rig.frames(60, 1 / 60);
    // Processed frames step by at most 0.05 s; over one second the total shrinks by about e^−2.
    expect(rig.pet.state.shake).toBeCloseTo(700 * Math.exp(-2), 0);
    rig.emit("pet:moved", [600, 0]);
    expect(rig.pet.body.mood).not.toBe("dizzy");
    rig.emit("pet:moved", [-200, 0]);
    expect(rig.pet.body.mood).toBe("dizzy");
    expect(rig.pet.state.shake).toBe(0);
  });

  it("ignores moves while carried", async () => {
    const rig = await started();
    rig.frames(60);
    standing(rig);
    rig.pet.pointerDown(1, 500, 140);
    rig.pet.pointerMove(520, 140);
    const x = rig.pet.body.x;
    rig.emit("pet:moved", [100, 0]);
    expect([rig.pet.body.x, rig.pet.state.shake]).toEqual([x, 0]);
  });

  // Brought back from minimised or from the tray, the pet goes on as it was: the show, and the
  // first cursor report after it (the pointer moved elsewhere meanwhile, or the strip did), are
  // not the player's activity. The next cursor move is.
  it.each([
    { name: "at rest", asleep: false, idle: 70, greets: true },
    { name: "asleep", asleep: true, idle: 200, greets: false },
  ])("shown again after a minute away $name: stays as it was", async ({ asleep, idle, greets }) => {
    const rig = await started({ hour: 12 });
    rig.frames(300);
    standing(rig);
    const s = rig.pet.state;
    Object.assign(s, { speech: null, asleep, lastActivity: rig.clock.t - idle, particles: [] });
    s.current = asleep ? { kind: "sleep" } : null;
    s.plan = [];
    const last = s.lastActivity;
    rig.emit("pet:visible", false);
    rig.clock.t += 60;
    rig.emit("pet:visible", true);
    rig.emit("pet:cursor", [rig.pet.body.x, 150]);
    rig.emit("pet:layout", layout);
    rig.frames(120);
    expect([s.lastActivity, s.asleep, s.speech?.text === "Hi!"]).toEqual([last, asleep, greets]);
    expect(rig.pet.body.air).toBe(false);
    expect([...s.plan, s.current].every((a) => a === null || a.kind === "wait" || a.kind === "sleep")).toBe(true);

    rig.emit("pet:cursor", [rig.pet.body.x + 1, 150]);
    expect(s.lastActivity).toBe(rig.clock.t);
    expect(s.asleep).toBe(false);
  });

  it.each([
    { hidden: 30, greets: false },
    { hidden: 30.5, greets: true },
  ])("shown again after $hidden s hidden: greets $greets", async ({ hidden, greets }) => {
    const rig = await started();
    rig.frames(300);
    Object.assign(rig.pet.state, { speech: null });
    rig.emit("pet:visible", false);
    expect(rig.pending()).toBe(false);
    expect(rig.ctx.calls.at(-1)).toBe("clearRect");
    rig.clock.t += hidden;
    rig.emit("pet:visible", true);
    expect(rig.pending()).toBe(true);
    expect(rig.pet.state.speech?.text === "Hi!").toBe(greets);
  });

  it.each([
    { from: "ready", to: "working", says: "Let's go!" },
    { from: "paused", to: "working", says: null },
    { from: "working", to: "paused", says: "Paused" },
    { from: "ready", to: "error", says: "Oops…" },
    { from: "ready", to: "maintenance", says: "Brb!" },
    { from: "ready", to: "updateAvailable", says: "Update!" },
    { from: "working", to: "working", says: null },
    { from: "ready", to: "ready", says: null },
  ])("game $from → $to says $says", async ({ from, to, says }) => {
    const rig = await started({ answers: { bootstrap: () => ({ games: [{ id: "city", state: { kind: from } }] }) } });
    rig.frames(300);
    Object.assign(rig.pet.state, { speech: null });
    rig.emit("game-changed", { id: "other", state: { kind: "error" } });
    expect(rig.pet.state.speech).toBeNull();
    rig.emit("game-changed", { id: "city", state: { kind: to } });
    expect(rig.pet.state.speech?.text ?? null).toBe(says);
  });

  it("takes a progress of its own working or paused game without a word, and ignores the rest", async () => {
    const progress = (percent: number) => ({ job: "install", phase: "downloading", percent });
    const working = { id: "city", state: { kind: "working", job: "install", progress: progress(10) } };
    const rig = await started({ answers: { bootstrap: () => ({ games: [working] }) } });
    rig.frames(300);
    Object.assign(rig.pet.state, { speech: null });
    rig.emit("game-progress", { gameId: "city", progress: progress(42) });
    rig.emit("game-progress", { gameId: "other", progress: progress(7) });
    expect(rig.pet.state.view?.state).toEqual({ kind: "working", job: "install", progress: progress(42) });
    expect(rig.pet.state.speech).toBeNull();
    rig.emit("game-changed", { id: "city", state: { kind: "paused", job: "install", progress: progress(42) } });
    rig.emit("game-progress", { gameId: "city", progress: progress(43) });
    expect(rig.pet.state.view?.state).toMatchObject({ kind: "paused", progress: progress(43) });
    rig.emit("game-changed", { id: "city", state: { kind: "ready" } });
    rig.emit("game-progress", { gameId: "city", progress: progress(99) });
    expect(rig.pet.state.view?.state).toEqual({ kind: "ready" });
  });

  it("celebrates an install of its own game and cheers a repair", async () => {
    const rig = await started({ answers: { bootstrap: () => ({ games: [{ id: "city", state: { kind: "ready" } }] }) } });
    rig.frames(300);
    rig.emit("job-finished", { gameId: "other", kind: "install" });
    expect(rig.pet.state.particles.some((p) => p.kind === "confetti")).toBe(false);
    rig.emit("job-finished", { gameId: "city", kind: "update" });
    expect(rig.pet.state.speech?.text).toBe("Yay!");
    expect(rig.pet.state.particles.filter((p) => p.kind === "confetti").length).toBe(46);
    expect(rig.pet.state.particles.filter((p) => p.kind === "spark").length).toBe(10);
    expect(rig.pet.state.plan.map((a) => a.kind)).toEqual(["hop", "hop", "hop", "wait"]);
    rig.emit("job-finished", { gameId: "city", kind: "repair" });
    expect([rig.pet.state.speech?.text, rig.pet.body.mood]).toEqual(["All good!", "happy"]);
  });
});

describe("frame loop", () => {
  // Which of n animation frames are processed, read from the clock value each one records.
  function processed(rig: Awaited<ReturnType<typeof started>>, n: number): number[] {
    const out: number[] = [];
    for (let i = 0; i < n; i++) {
      const before = rig.pet.state.lastFrame;
      rig.frames(1);
      if (rig.pet.state.lastFrame !== before) out.push(rig.pet.state.frameCount);
    }
    return out;
  }

  function calm(rig: Awaited<ReturnType<typeof started>>): void {
    rig.frames(240);
    standing(rig);
    rig.pet.state.particles = [];
    rig.pet.state.plan = [{ kind: "wait", t: 100 }];
  }

  it("processes every frame while carried, every 3rd while active, every 4th while swaying, every 6th standing still, every 12th asleep (sleep letters aside)", async () => {
    const rig = await started();
    rig.frames(4);
    const falling = processed(rig, 18);
    expect([falling.length, falling.every((n) => n % 3 === 0)]).toEqual([6, true]);
    calm(rig);
    const still = processed(rig, 48);
    expect([still.length, still.every((n) => n % 6 === 0)]).toEqual([8, true]);
    rig.pet.body.carried = true;
    expect(processed(rig, 6).length).toBe(6);
    rig.pet.body.carried = false;
    rig.pet.state.current = { kind: "sway", t: 100 };
    const swaying = processed(rig, 16);
    expect([swaying.length, swaying.every((n) => n % 4 === 0)]).toEqual([4, true]);
    rig.pet.state.current = null;
    rig.pet.state.asleep = true;
    rig.pet.state.particles = [{ kind: "z", x: 0, y: 0, vx: 0, vy: 0, life: 0, max: 100, size: 9, rot: 0, vr: 0, color: "#fff", seed: 0 }];
    const asleep = processed(rig, 48);
    expect([asleep.length, asleep.every((n) => n % 12 === 0)]).toEqual([4, true]);
  });

  it("steps a calm or sleeping frame by the time it stands for, so nothing slows down", async () => {
    const rig = await started();
    calm(rig);
    rig.pet.state.asleep = true;
    const z = { kind: "z" as const, x: 0, y: 0, vx: 0, vy: -10, life: 0, max: 100, size: 9, rot: 0, vr: 0, color: "#fff", seed: 0 };
    rig.pet.state.particles = [z];
    while (rig.pet.state.frameCount % 12 !== 0) rig.frames(1);
    const life = rig.pet.state.particles[0].life;
    rig.frames(12);
    expect(rig.pet.state.particles[0].life - life).toBeCloseTo(0.2, 6);
  });

  it("looks at the hit box at most every fourth frame, in processed frames, and sends it only when its rounded value changed", async () => {
    const rig = await started();
    calm(rig);
    rig.frames(12);
    const sent = () => rig.calls.filter((c) => c[0] === "pet_hitbox").length;
    const before = sent();
    rig.frames(24);
    expect(sent()).toBe(before);
    rig.pet.body.x += 0.3; // rounds the same (500.3 − 36.24 = 464.06)
    rig.frames(12);
    expect(sent()).toBe(before);
    rig.pet.body.x += 0.6;
    while (rig.pet.state.frameCount % 6 !== 5) rig.frames(1);
    expect(sent()).toBe(before);
    rig.frames(1);
    expect(sent()).toBe(before + 1);
    const last = rig.calls.filter((c) => c[0] === "pet_hitbox").at(-1)![1];
    expect(last.x).toBeCloseTo(500.9 - 36.24, 6);
    // Active (the cursor over it), processed every third frame and so looked at every sixth:
    // moved 1 px each frame, it is sent in 4 of 24.
    rig.pet.body.hover = 1;
    const active = sent();
    for (let i = 0; i < 24; i++) {
      rig.pet.body.x += 1;
      rig.frames(1);
    }
    expect(sent() - active).toBe(4);
  });

  // Frames processed, animation frames asked for and frames drawn over `seconds` of a 60 Hz
  // screen.
  function count(rig: Awaited<ReturnType<typeof started>>, seconds: number) {
    const drawn = () => rig.ctx.calls.filter((c) => c === "clearRect").length;
    const [d, a] = [drawn(), rig.asked()];
    const processedFrames = processed(rig, Math.round(seconds * 60)).length;
    return { processed: processedFrames, asked: rig.asked() - a, drawn: drawn() - d };
  }

  it("left alone a minute, rests: few frames, from a timer with no animation frame asked for, and wakes at once on a cursor move", async () => {
    const rig = await started();
    calm(rig);
    const inUse = count(rig, 2);
    expect(inUse.asked).toBeGreaterThanOrEqual(115);
    rig.pet.state.lastActivity = rig.clock.t - 61;
    const awake = count(rig, 10);
    expect(awake.processed).toBeGreaterThanOrEqual(40);
    expect(awake.processed).toBeLessThanOrEqual(55);
    expect(awake.asked).toBeLessThanOrEqual(1);
    // The breath, a blink or a glance is drawn from the timer as from a frame.
    expect(awake.drawn).toBeGreaterThan(0);

    // A hidden page's resting frames wait for an animation frame each (none comes until the page
    // is shown; here they come at once).
    rig.hidden = true;
    const hidden = count(rig, 1);
    expect([hidden.processed > 0, hidden.asked]).toEqual([true, hidden.processed]);
    rig.hidden = false;
    count(rig, 1);

    // A cursor move ends the wait: the next animation frame is asked for and processed.
    expect([rig.pending(), rig.timing()]).toEqual([false, true]);
    rig.emit("pet:cursor", [200, 20]);
    expect([rig.pending(), rig.timing()]).toEqual([true, false]);
    expect(processed(rig, 1)).toHaveLength(1);
    expect(count(rig, 2).asked).toBeGreaterThanOrEqual(115);

    // Asleep and left alone, it processes fewer frames than awake.
    Object.assign(rig.pet.state, { asleep: true, lastActivity: rig.clock.t - 200 });
    rig.pet.state.plan = [];
    rig.pet.state.current = { kind: "sleep" };
    rig.frames(120);
    const asleep = count(rig, 10);
    expect(asleep.processed).toBeGreaterThanOrEqual(8);
    expect(asleep.processed).toBeLessThanOrEqual(12);
    expect(asleep.asked).toBeLessThanOrEqual(1);
  });

  it("draws a sleeping pet only when its picture changed", async () => {
    const rig = await started();
    calm(rig);
    const s = rig.pet.state;
    s.plan = [];
    s.current = { kind: "sleep" };
    s.lastActivity = rig.clock.t - 200;
    rig.frames(120);
    expect(s.asleep).toBe(true);
    // No sleep letters, and eyes that follow a cursor that stays where it is.
    s.nextZ = Infinity;
    s.particles = [];
    s.cursor = [rig.pet.body.x + 300, 100];
    rig.frames(120);
    // One breath apart, the picture is the same: processed, not drawn.
    const breath = (2 * Math.PI) / 1.7;
    rig.frames(1, breath);
    const drawn = () => rig.ctx.calls.filter((c) => c === "clearRect").length;
    const before = drawn();
    for (let i = 0; i < 8; i++) {
      const last = s.lastFrame;
      rig.frames(1, breath);
      expect(s.lastFrame).not.toBe(last);
    }
    expect(drawn() - before).toBe(0);
    // Half a breath later, it is not.
    rig.frames(1, breath / 2);
    expect(drawn() - before).toBe(1);
  });

  it("keeps its springs steady over the long steps of a sleeping frame", async () => {
    const rig = await started({ answers: { bootstrap: () => ({ games: [{ id: "city", state: { kind: "playing" } }] }) } });
    let most = 0;
    for (let i = 0; i < 600; i++) {
      rig.frames(1);
      if (rig.pet.state.asleep) most = Math.max(most, Math.abs(rig.pet.body.squash));
    }
    expect(rig.pet.state.asleep).toBe(true);
    expect(most).toBeLessThan(0.2);
  });

  it("uses 0.016 s for a frame at the same instant and caps the step at 0.05 s", async () => {
    const rig = await started();
    const b = rig.pet.body;
    // Falling in, every third animation frame is processed (the 3rd and the 6th here).
    rig.frames(3, 0);
    expect(b.vy).toBeCloseTo(-1500 * 0.016, 6);
    rig.frames(2, 0);
    rig.frames(1, 1);
    expect(b.vy).toBeCloseTo(-1500 * (0.016 + 0.075), 6);
  });
});

describe("bubble", () => {
  it("shows the job's floored percent with its dot while awake and no speech", async () => {
    const rig = await started();
    const s = rig.pet.state;
    s.view = viewOf({ kind: "working", job: "install", progress: { percent: 41.9, phase: "verifying" } });
    s.speech = null;
    expect(rig.pet.bubble(rig.clock.t)).toEqual({ text: "41%", born: null, alpha: 1, dot: "#5DDDA8" });
    // The engine's 100 % is over while a move carries the player's files: the job's word, no figure.
    s.view = viewOf({ kind: "working", job: "move", progress: { percent: 100, phase: "carrying" } });
    expect(rig.pet.bubble(rig.clock.t)).toEqual({ text: "Moving", born: null, alpha: 1, dot: "#7CC6FF" });
    s.view = viewOf({ kind: "working", job: "install", progress: { percent: 41.9, phase: "verifying" } });
    s.asleep = true;
    expect(rig.pet.bubble(rig.clock.t)).toBeNull();
    s.asleep = false;
    rig.pet.say("Hi!", 1);
    expect(rig.pet.bubble(rig.clock.t + 0.875)?.alpha).toBeCloseTo(0.5, 6);
  });
});
