// The pet window's script: hands the real window, clock, random source, frames, timers and audio to the
// pet and feeds it the canvas's pointer events. Uses the shared chunk only, no component library.
import { invoke, listen } from "../rail";
import { bubbleFont } from "./draw";
import { createPet } from "./petCore";
import type { PetAudio } from "./petSounds";

const canvas = document.getElementById("pet") as HTMLCanvasElement;

function makeAudio(): PetAudio | null {
  const Ctor = window.AudioContext ?? (window as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  return Ctor ? new Ctor() : null;
}

const pet = createPet({
  canvas,
  invoke: (cmd, args) => invoke(cmd, args ?? {}),
  listen: (event, handler) => listen(event, handler),
  now: () => performance.now() / 1000,
  random: () => Math.random(),
  requestFrame: (cb) => requestAnimationFrame(() => cb()),
  cancelFrame: (id) => cancelAnimationFrame(id),
  setTimer: (cb, ms) => window.setTimeout(cb, ms),
  clearTimer: (id) => window.clearTimeout(id),
  pageHidden: () => document.visibilityState === "hidden",
  view: () => ({ width: window.innerWidth, height: window.innerHeight, ratio: window.devicePixelRatio || 1 }),
  hour: () => new Date().getHours(),
  reducedMotion: window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true,
  fontReady: () => (document.fonts ? document.fonts.load(bubbleFont) : Promise.resolve()),
  makeAudio,
});

window.addEventListener("resize", () => pet.measure());
canvas.addEventListener("pointerdown", (e) => pet.pointerDown(e.pointerId, e.clientX, e.clientY));
canvas.addEventListener("pointermove", (e) => pet.pointerMove(e.clientX, e.clientY));
canvas.addEventListener("pointerup", () => pet.pointerUp());
canvas.addEventListener("pointercancel", () => pet.pointerUp());
canvas.addEventListener("pointerleave", () => pet.pointerLeave());
void pet.start();

// The browser tests read what the pet shows (mood, bubble, sleep, particles) instead of guessing
// it from pictures; the product build (mode "production") drops this.
if (import.meta.env.MODE !== "production") {
  (window as { __TARVO_PET__?: unknown }).__TARVO_PET__ = {
    probe: () => ({
      mood: pet.body.mood,
      asleep: pet.state.asleep,
      bubble: pet.bubble(performance.now() / 1000)?.text ?? null,
      bubbleDot: pet.bubble(performance.now() / 1000)?.dot ?? null,
      particles: pet.state.particles.map((p) => p.kind),
    }),
  };
}
