import { useEffect, useRef } from "react";
import { watchPlayerUse } from "./playerUse";

interface Speck {
  x: number;
  y: number;
  r: number;
  rise: number;
  sway: number;
  swaySpeed: number;
  twinkle: number;
  tint: string;
}

const speckCount = 24;
// A speck moves at most about 2 px in this time, which its soft edge hides; every frame costs
// a composite of the whole window, which under software rendering is tens of milliseconds.
const sparkleFrameMs = 100;
const maxStepS = 0.25;

function makeSpeck(y: number): Speck {
  const U = (a: number, b: number) => a + (b - a) * Math.random();
  return {
    x: Math.random(),
    y,
    r: U(1, 2.8),
    rise: U(0.008, 0.024),
    sway: U(0, 2 * Math.PI),
    swaySpeed: U(0.25, 0.7),
    twinkle: U(0, 2 * Math.PI),
    tint: Math.random() < 0.7 ? "255,214,120" : "255,168,140",
  };
}

// Soft glowing specks rising slowly behind the home page: a canvas that fills its container and
// lets the pointer through, drawing about 10 frames a second while `active` and the document is
// visible. Between two frames the page asks for none (a timer waits, then one animation frame
// draws), and the canvas is a layer of its own (its style), so a frame repaints the specks and
// not the page. While the player leaves the window alone (not focused, or a minute without
// input) the specks rest where they are and no frame is asked for; the first input wakes them.
// Off with reduced motion or without 2D drawing.
export function AmbientSparkles({ active }: { active: boolean }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || !active) return;
    if (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) return;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const specks = Array.from({ length: speckCount }, () => makeSpeck(Math.random()));
    let width = 0;
    let height = 0;
    let ratio = 1;
    const size = () => {
      ratio = window.devicePixelRatio || 1;
      width = canvas.clientWidth;
      height = canvas.clientHeight;
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    };
    size();

    let last = performance.now();
    let resting = false;
    let request = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // The next frame: an animation frame once the frame time has passed since the last one.
    const schedule = () => {
      const wait = Math.max(0, sparkleFrameMs - (performance.now() - last));
      timer = setTimeout(() => {
        timer = undefined;
        request = requestAnimationFrame(tick);
      }, wait);
    };
    const stop = () => {
      if (request) cancelAnimationFrame(request);
      request = 0;
      clearTimeout(timer);
      timer = undefined;
    };
    const tick = (now: number) => {
      request = 0;
      if (document.hidden) return;
      // A late timer does not slow the specks down; a long gap (a busy page) does not make them
      // jump.
      const dt = Math.min(maxStepS, Math.max(0, now - last) / 1000);
      last = now;
      if (!resting) schedule();
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, width, height);
      ctx.globalCompositeOperation = "lighter";
      for (let i = 0; i < specks.length; i++) {
        const sp = specks[i];
        sp.y -= sp.rise * dt;
        sp.sway += sp.swaySpeed * dt;
        sp.twinkle += 2.2 * dt;
        if (sp.y < -0.05) specks[i] = makeSpeck(1.04);
        const p = specks[i];
        const cx = (p.x + Math.sin(p.sway) * 0.012) * width;
        const cy = p.y * height;
        const alpha = 0.22 + 0.38 * (0.5 + 0.5 * Math.sin(p.twinkle));
        const g = ctx.createRadialGradient(cx, cy, 0, cx, cy, 4 * p.r);
        g.addColorStop(0, `rgba(${p.tint},${alpha})`);
        g.addColorStop(1, `rgba(${p.tint},0)`);
        ctx.fillStyle = g;
        ctx.beginPath();
        ctx.arc(cx, cy, 4 * p.r, 0, Math.PI * 2);
        ctx.fill();
      }
      ctx.globalCompositeOperation = "source-over";
    };
    // Frames restart from now, so the specks do not jump over the time they were stopped.
    const restart = () => {
      if (request || timer !== undefined) return;
      last = performance.now();
      request = requestAnimationFrame(tick);
    };
    const onVisibility = () => {
      if (document.hidden) stop();
      else if (!resting) restart();
    };
    const use = watchPlayerUse((inUse) => {
      resting = !inUse;
      if (resting) stop();
      else if (!document.hidden) restart();
    });
    resting = !use.inUse;
    // A new size empties the canvas; resting specks are drawn again once.
    const observer =
      typeof ResizeObserver === "function"
        ? new ResizeObserver(() => {
            size();
            if (!document.hidden) restart();
          })
        : null;
    observer?.observe(canvas);
    document.addEventListener("visibilitychange", onVisibility);
    // One frame even when resting: the specks are there, still.
    request = requestAnimationFrame(tick);
    return () => {
      use.stop();
      stop();
      observer?.disconnect();
      document.removeEventListener("visibilitychange", onVisibility);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
    };
  }, [active]);
  return <canvas ref={ref} className="tv-ambient" aria-hidden="true" />;
}
