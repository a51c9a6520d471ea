import { useEffect, useRef } from "react";
import { confettiSeconds, drawConfetti, makeConfetti, stepConfetti } from "./confetti";

const reducedMotion = () => window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;

// A window-wide canvas (above dialogs, below toasts, pointer events pass through) that shoots
// confetti from both bottom corners whenever `burst` changes to a value other than 0. Mounted
// once by the application root, which raises the counter when an install or update finishes.
export function ConfettiBurst({ burst }: { burst: number }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || burst === 0 || reducedMotion()) return;
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    const pieces = makeConfetti(width, height, Math.random);
    const start = performance.now();
    let last = start;
    let request = 0;
    const clear = () => {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
    };
    const tick = (now: number) => {
      const dt = Math.min(0.05, Math.max(0, (now - last) / 1000));
      last = now;
      const t = (now - start) / 1000;
      clear();
      if (t >= confettiSeconds) {
        request = 0;
        return;
      }
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      stepConfetti(pieces, dt, t);
      drawConfetti(ctx, pieces, t);
      request = requestAnimationFrame(tick);
    };
    request = requestAnimationFrame(tick);
    return () => {
      if (request) cancelAnimationFrame(request);
      clear();
    };
  }, [burst]);
  return <canvas ref={ref} className="tv-confetti" aria-hidden="true" />;
}
