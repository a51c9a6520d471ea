// The confetti burst's pieces and their motion, apart from the canvas so the burst can be
// checked with a seeded random source.

export const confettiColors = ["#FFC940", "#7CC6FF", "#5DDDA8", "#FF7B6E", "#F5A95B", "#C9A7FF", "#FBF6EE"];
export const confettiSeconds = 3.4;
const pieceCount = 150;

export interface ConfettiPiece {
  x: number;
  y: number;
  vx: number;
  vy: number;
  rot: number;
  spin: number;
  w: number;
  h: number;
  color: string;
  wobble: number;
}

// 150 pieces shot from alternate bottom corners of a width × height canvas.
export function makeConfetti(width: number, height: number, random: () => number): ConfettiPiece[] {
  const U = (a: number, b: number) => a + (b - a) * random();
  const pieces: ConfettiPiece[] = [];
  for (let i = 0; i < pieceCount; i++) {
    const even = i % 2 === 0;
    const angle = (even ? -2.05 : -1.09) + U(-0.32, 0.32);
    const speed = U(520, 980);
    pieces.push({
      x: even ? width - 40 : 40,
      y: height - 24,
      vx: speed * Math.cos(angle),
      vy: speed * Math.sin(angle),
      rot: U(0, 2 * Math.PI),
      spin: U(-10, 10),
      w: U(6, 10),
      h: U(3, 6),
      color: confettiColors[i % confettiColors.length],
      wobble: U(0, 2 * Math.PI),
    });
  }
  return pieces;
}

// Moves the pieces by one frame step dt at t seconds since the start.
export function stepConfetti(pieces: ConfettiPiece[], dt: number, t: number): void {
  const dragX = Math.exp(-1.6 * dt);
  const dragY = Math.exp(-0.6 * dt);
  for (const p of pieces) {
    p.vy += 900 * dt;
    p.vx *= dragX;
    p.vy *= dragY;
    p.x += p.vx * dt + Math.sin(8 * t + p.wobble) * 0.6;
    p.y += p.vy * dt;
    p.rot += p.spin * dt;
  }
}

// Draws the pieces at t seconds since the start, fading over the last 0.2 s before 3.4 s.
export function drawConfetti(ctx: CanvasRenderingContext2D, pieces: ConfettiPiece[], t: number): void {
  const alpha = Math.min(1, Math.max(0, 3.2 - t));
  for (const p of pieces) {
    ctx.save();
    ctx.globalAlpha = alpha;
    ctx.translate(p.x, p.y);
    ctx.rotate(p.rot);
    ctx.scale(1, Math.cos(6 * t + p.wobble));
    ctx.fillStyle = p.color;
    ctx.fillRect(-p.w / 2, -p.h / 2, p.w, p.h);
    ctx.restore();
  }
}
