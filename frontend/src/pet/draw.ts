// How the pet looks: its body and face per mood, its shadow, the particles and the speech
// bubble, drawn with Canvas 2D in the page's CSS pixels. Called by the frame loop after the view
// has been cleared, on the page's script thread.
import type { Particle } from "./particles";

export type Mood = "normal" | "happy" | "sleep" | "sad" | "surprised" | "hold" | "dizzy";

export const bubbleFont = "700 13px 'Baloo 2', 'Segoe UI', system-ui, sans-serif";

// What drawing reads of the character.
export interface BodyLook {
  x: number;
  y: number;
  air: boolean;
  carried: boolean;
  facing: number;
  spin: number;
  squash: number;
  lean: number;
  mood: Mood;
  blinking: number;
  lookX: number;
  lookY: number;
  hover: number;
}

export interface Scene {
  ground: number;
  k: number;
  width: number;
  t: number;
}

// The top of the character's head in canvas coordinates.
export function headTop(body: BodyLook, scene: Scene): number {
  return scene.ground - body.y - 42 * scene.k * (1 - 0.6 * Math.max(0, body.squash));
}

type Pt = [number, number];

function roundedTriangle(ctx: CanvasRenderingContext2D, pts: Pt[], radii: number[]): void {
  let [p0, p1, p2] = pts;
  let [r0, r1, r2] = radii;
  if ((p1[0] - p0[0]) * (p2[1] - p0[1]) - (p2[0] - p0[0]) * (p1[1] - p0[1]) < 0) {
    [p1, p2] = [p2, p1];
    [r1, r2] = [r2, r1];
  }
  const p = [p0, p1, p2];
  const r = [r0, r1, r2];
  ctx.moveTo((p2[0] + p0[0]) / 2, (p2[1] + p0[1]) / 2);
  for (let i = 0; i < 3; i++) {
    const c = p[i];
    const n = p[(i + 1) % 3];
    ctx.arcTo(c[0], c[1], (c[0] + n[0]) / 2, (c[1] + n[1]) / 2, r[i]);
  }
  ctx.closePath();
}

function bodyPath(ctx: CanvasRenderingContext2D, w: number, h: number, f: number): void {
  const a = w / 2;
  const L = -0.47 * h;
  const B = -0.07 * h;
  ctx.beginPath();
  ctx.moveTo(-a, L);
  ctx.bezierCurveTo(-a, -0.7668 * h, -0.6 * a, -h, 0, -h);
  ctx.bezierCurveTo(0.6 * a, -h, a, -0.7668 * h, a, L);
  ctx.bezierCurveTo(a, -0.23 * h, 0.62 * a, B, 0, B);
  ctx.bezierCurveTo(-0.62 * a, B, -a, -0.23 * h, -a, L);
  ctx.closePath();
  for (const c of [-1, 1]) {
    const cx = 0.3 * c * w;
    const cy = -0.1 * h;
    const ang = -c * f;
    const cos = Math.cos(ang);
    const sin = Math.sin(ang);
    const turn = ([px, py]: Pt): Pt => [cx + (px - cx) * cos - (py - cy) * sin, cy + (px - cx) * sin + (py - cy) * cos];
    roundedTriangle(
      ctx,
      [turn([0.3 * c * w, -0.17 * h]), turn([0.42 * c * w, -0.012 * h]), turn([0.17 * c * w, -0.012 * h])],
      [0.03 * w, 0.05 * w, 0.045 * w],
    );
  }
}

function ellipse(ctx: CanvasRenderingContext2D, x: number, y: number, rx: number, ry: number, rot = 0): void {
  ctx.beginPath();
  ctx.ellipse(x, y, Math.max(0, rx), Math.max(0, ry), rot, 0, Math.PI * 2);
}

function triangleMouth(ctx: CanvasRenderingContext2D, mx: number, my: number, p: number, q: number, fill: string): void {
  ctx.beginPath();
  ctx.moveTo(mx - p, my - 0.35 * q);
  ctx.lineTo(mx + p, my - 0.35 * q);
  ctx.lineTo(mx, my + 0.65 * q);
  ctx.closePath();
  ctx.fillStyle = fill;
  ctx.fill();
  ctx.stroke();
}

function drawFace(ctx: CanvasRenderingContext2D, b: BodyLook, w: number, h: number, k: number): void {
  const ex = 3 * k * b.lookX + 1.2 * k * b.facing;
  const ey = 1.8 * k * b.lookY;
  const e0 = 4.6 * k;
  const ink = "#22172E";
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  const alpha = 0.26 + 0.26 * b.hover + (b.mood === "happy" ? 0.12 : 0);
  for (const s of [-1, 1]) {
    ellipse(ctx, 0.31 * s * w + 0.4 * ex, -0.4 * h, 4.6 * k, 2.4 * k);
    ctx.fillStyle = `rgba(255,70,110,${alpha})`;
    ctx.fill();
  }
  ctx.strokeStyle = ink;
  ctx.fillStyle = ink;
  for (const s of [-1, 1]) {
    const X = 0.19 * s * w + ex;
    const Y = -0.57 * h + ey;
    ctx.lineWidth = 2.1 * k;
    ctx.beginPath();
    if (b.mood === "happy") {
      ctx.moveTo(X - 0.85 * e0, Y + 0.35 * e0);
      ctx.quadraticCurveTo(X, Y - 0.9 * e0, X + 0.85 * e0, Y + 0.35 * e0);
      ctx.stroke();
    } else if (b.mood === "sleep") {
      ctx.moveTo(X - 0.85 * e0, Y - 0.1 * e0);
      ctx.quadraticCurveTo(X, Y + 0.7 * e0, X + 0.85 * e0, Y - 0.1 * e0);
      ctx.stroke();
    } else if (b.mood === "hold") {
      ctx.moveTo(X - 0.7 * s * e0, Y - 0.7 * e0);
      ctx.lineTo(X + 0.55 * s * e0, Y);
      ctx.lineTo(X - 0.7 * s * e0, Y + 0.7 * e0);
      ctx.stroke();
    } else if (b.mood === "dizzy") {
      ctx.lineWidth = 1.4 * k;
      let first = true;
      for (let th = 0; th < 4 * Math.PI; th += 0.4) {
        const r = (th / (4 * Math.PI)) * e0;
        const px = X + Math.cos(s * th) * r;
        const py = Y + Math.sin(s * th) * r;
        if (first) ctx.moveTo(px, py);
        else ctx.lineTo(px, py);
        first = false;
      }
      ctx.stroke();
    } else {
      const e = b.mood === "surprised" ? 1.15 * e0 : e0;
      if (b.blinking > 0) {
        ctx.moveTo(X - 0.85 * e, Y);
        ctx.quadraticCurveTo(X, Y + 0.35 * e, X + 0.85 * e, Y);
        ctx.stroke();
      } else {
        const sad = b.mood === "sad";
        ellipse(ctx, X, Y, e, e * (sad ? 0.82 : 1));
        ctx.fillStyle = ink;
        ctx.fill();
        ctx.fillStyle = "#FFFFFF";
        ctx.beginPath();
        ctx.arc(X + 0.36 * e, Y - 0.36 * e, 0.42 * e, 0, Math.PI * 2);
        ctx.fill();
        ctx.beginPath();
        ctx.arc(X - 0.38 * e, Y + 0.4 * e, 0.14 * e, 0, Math.PI * 2);
        ctx.fill();
        ctx.fillStyle = ink;
        if (sad) {
          ctx.lineWidth = 1.5 * k;
          ctx.beginPath();
          ctx.moveTo(X - 0.9 * s * e, Y - 1.25 * e);
          ctx.lineTo(X + 0.5 * s * e, Y - 1.6 * e);
          ctx.stroke();
        }
      }
    }
  }
  const mx = 0.6 * ex;
  const my = -0.39 * h + 0.5 * ey;
  ctx.lineWidth = 1.3 * k;
  ctx.strokeStyle = ink;
  switch (b.mood) {
    case "happy":
      triangleMouth(ctx, mx, my, 3.6 * k, 5.4 * k, "#E2466A");
      break;
    case "surprised":
      ellipse(ctx, mx, my + 0.6 * k, 2.1 * k, 2.6 * k);
      ctx.fillStyle = "#E2466A";
      ctx.fill();
      ctx.stroke();
      break;
    case "sleep":
      triangleMouth(ctx, mx, my, 1.6 * k, 2.2 * k, "#FFF1F4");
      break;
    case "sad":
      ctx.lineWidth = 1.7 * k;
      ctx.beginPath();
      ctx.moveTo(mx - 3 * k, my + 1.8 * k);
      ctx.quadraticCurveTo(mx, my - 1.2 * k, mx + 3 * k, my + 1.8 * k);
      ctx.stroke();
      break;
    case "hold":
    case "dizzy":
      ctx.lineWidth = 1.7 * k;
      ctx.beginPath();
      ctx.moveTo(mx - 4 * k, my + k);
      ctx.quadraticCurveTo(mx - 2 * k, my - k, mx, my + k);
      ctx.quadraticCurveTo(mx + 2 * k, my + 3 * k, mx + 4 * k, my + k);
      ctx.stroke();
      break;
    default:
      triangleMouth(ctx, mx, my, 2.5 * k, 3.6 * k, "#FFF1F4");
  }
}

// The body's shape at time t: its horizontal and vertical scale (squash and breath), how far
// its feet fold, and its turn (lean, spin and the hover wobble).
export function characterPose(b: BodyLook, scene: Scene): { sx: number; sy: number; fold: number; turn: number } {
  const { t } = scene;
  const breath = b.air ? 0 : b.mood === "sleep" ? 0.05 * Math.sin(1.7 * t) : 0.022 * Math.sin(2.4 * t);
  const s = b.squash + breath;
  return {
    sx: 1 + 0.85 * s,
    sy: 1 - s,
    fold: (b.air || b.carried ? -0.32 : 0) + 0.55 * Math.max(0, s) + (b.carried ? 0.28 * Math.sin(16 * t) : 0),
    turn: b.lean + b.spin + 0.05 * b.hover * Math.sin(9 * t),
  };
}

// Draws the character with its shadow and face.
export function drawCharacter(ctx: CanvasRenderingContext2D, b: BodyLook, scene: Scene): void {
  const { k, ground } = scene;
  const w = 56 * k;
  const h = 42 * k;
  const { sx, sy, fold: f, turn } = characterPose(b, scene);

  const j = Math.min(1, b.y / 120);
  ctx.save();
  ctx.globalAlpha = 0.32 * (1 - 0.7 * j);
  ctx.fillStyle = "#170E20";
  ellipse(ctx, b.x, ground + 0.5, 0.47 * 56 * k * (1 - 0.45 * j), 3 * k * (1 - 0.4 * j));
  ctx.fill();
  ctx.restore();

  ctx.save();
  ctx.translate(b.x, ground - b.y);
  ctx.rotate(turn);
  ctx.scale(sx, sy);
  bodyPath(ctx, w, h, f);
  const grad = ctx.createLinearGradient(0, -1.05 * h, 0, 0);
  grad.addColorStop(0, "#FFD5DF");
  grad.addColorStop(0.55, "#FF9FB3");
  grad.addColorStop(1, "#FF7590");
  ctx.save();
  ctx.shadowColor = "rgba(110,20,45,0.36)";
  ctx.shadowBlur = 7 * k;
  ctx.shadowOffsetY = 1.5 * k;
  ctx.fillStyle = grad;
  ctx.fill();
  ctx.restore();
  ctx.lineWidth = 2.6 * k;
  ctx.strokeStyle = "rgba(178,44,82,0.5)";
  ctx.stroke();
  ctx.fillStyle = grad;
  ctx.fill();
  const shade = ctx.createRadialGradient(0.22 * w, -0.2 * h, 1, 0.22 * w, -0.2 * h, 0.6 * w);
  shade.addColorStop(0, "rgba(232,58,98,0.2)");
  shade.addColorStop(1, "rgba(232,58,98,0)");
  ctx.fillStyle = shade;
  ctx.fill();
  ellipse(ctx, -0.24 * w, -0.84 * h, 0.12 * w, 0.07 * h, -0.35);
  ctx.fillStyle = "rgba(255,255,255,0.72)";
  ctx.fill();
  ctx.beginPath();
  ctx.arc(-0.1 * w, -0.92 * h, 1.6 * k, 0, Math.PI * 2);
  ctx.fillStyle = "rgba(255,255,255,0.95)";
  ctx.fill();
  drawFace(ctx, b, w, h, k);
  ctx.restore();
}

function starPath(ctx: CanvasRenderingContext2D, n: number, R: number, ratio: number): void {
  ctx.beginPath();
  for (let i = 0; i < 2 * n; i++) {
    const a = (i * Math.PI) / n - Math.PI / 2;
    const r = i % 2 === 0 ? R : ratio * R;
    if (i === 0) ctx.moveTo(r * Math.cos(a), r * Math.sin(a));
    else ctx.lineTo(r * Math.cos(a), r * Math.sin(a));
  }
  ctx.closePath();
}

// Draws the particles, oldest first.
export function drawParticles(ctx: CanvasRenderingContext2D, list: Particle[], b: BodyLook, scene: Scene): void {
  const head = headTop(b, scene);
  for (const p of list) {
    const o = p.life / p.max;
    ctx.save();
    ctx.globalAlpha = o > 0.65 ? Math.max(0, 1 - (o - 0.65) / 0.35) : 1;
    ctx.fillStyle = p.color;
    switch (p.kind) {
      case "dust":
        ctx.beginPath();
        ctx.arc(p.x, p.y, p.size * (0.7 + 0.8 * o), 0, Math.PI * 2);
        ctx.fillStyle = `rgba(${p.color},${0.75 * (1 - o)})`;
        ctx.fill();
        break;
      case "heart": {
        const z = p.size;
        ctx.translate(p.x + 4 * Math.sin(6 * p.life + 6 * p.seed), p.y);
        ctx.beginPath();
        ctx.moveTo(0, 0.35 * z);
        ctx.bezierCurveTo(-1.1 * z, -0.35 * z, -0.5 * z, -1.05 * z, 0, -0.45 * z);
        ctx.bezierCurveTo(0.5 * z, -1.05 * z, 1.1 * z, -0.35 * z, 0, 0.35 * z);
        ctx.fill();
        break;
      }
      case "spark":
        ctx.translate(p.x, p.y);
        ctx.rotate(2 * p.life);
        starPath(ctx, 4, p.size * (0.6 + 0.4 * Math.sin(12 * p.life)), 0.32);
        ctx.fill();
        break;
      case "star": {
        const th = 5 * scene.t + 2 * Math.PI * p.seed;
        ctx.translate(b.x + 20 * scene.k * Math.cos(th), head - 6 + 5 * Math.sin(th));
        starPath(ctx, 5, p.size, 0.45);
        ctx.fill();
        break;
      }
      case "z":
        ctx.font = `700 ${Math.round(p.size + 7 * o)}px 'Baloo 2', system-ui, sans-serif`;
        ctx.fillText("z", p.x, p.y);
        break;
      case "confetti":
        ctx.translate(p.x, p.y);
        ctx.rotate(p.rot);
        ctx.fillRect(-p.size / 2, -0.3 * p.size, p.size, 0.6 * p.size);
        break;
      case "sweat":
        ctx.translate(p.x, p.y);
        ctx.fillStyle = "#8FD0FF";
        ctx.beginPath();
        ctx.moveTo(0, -p.size);
        ctx.quadraticCurveTo(0.8 * p.size, 0, 0, 0.6 * p.size);
        ctx.quadraticCurveTo(-0.8 * p.size, 0, 0, -p.size);
        ctx.fill();
        break;
    }
    ctx.restore();
  }
}

export interface BubbleContent {
  text: string;
  born: number | null; // null: the progress bubble, shown at once
  alpha: number;
  dot: string | null;
}

// Where the bubble sits: its width, centre, top and the tail's x. Exported for the tests of the
// edge clamps.
export function bubbleBox(textWidth: number, dot: boolean, x: number, head: number, viewWidth: number) {
  const tw = textWidth + (dot ? 12 : 0);
  const bw = tw + 18;
  const cx = Math.min(Math.max(x, bw / 2 + 4), viewWidth - bw / 2 - 4);
  const top = Math.max(2, head - 10 - 24);
  const tx = Math.min(Math.max(x, cx - bw / 2 + 12), cx + bw / 2 - 12);
  return { tw, bw, cx, top, tx };
}

function roundRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

// Draws the speech or progress bubble above the character.
export function drawBubble(ctx: CanvasRenderingContext2D, bubble: BubbleContent, b: BodyLook, scene: Scene): void {
  ctx.save();
  ctx.font = bubbleFont;
  const { tw, bw, cx, top, tx } = bubbleBox(ctx.measureText(bubble.text).width, bubble.dot !== null, b.x, headTop(b, scene), scene.width);
  const m = bubble.born === null ? 1 : Math.min(1, Math.max(0, (scene.t - bubble.born) / 0.16));
  const scale = 0.7 + 0.3 * (1 - (1 - m) ** 3) + 0.06 * Math.sin(Math.PI * m);
  ctx.translate(cx, top + 24);
  ctx.scale(scale, scale);
  ctx.translate(-cx, -(top + 24));
  ctx.globalAlpha = Math.max(0, Math.min(1, bubble.alpha));
  ctx.save();
  ctx.shadowColor = "rgba(0,0,0,0.3)";
  ctx.shadowBlur = 8;
  ctx.shadowOffsetY = 2;
  roundRect(ctx, cx - bw / 2, top, bw, 24, 10);
  ctx.fillStyle = "rgba(27,23,36,0.94)";
  ctx.fill();
  ctx.restore();
  ctx.beginPath();
  ctx.moveTo(tx - 5, top + 23.5);
  ctx.lineTo(tx, top + 30);
  ctx.lineTo(tx + 5, top + 23.5);
  ctx.closePath();
  ctx.fillStyle = "rgba(27,23,36,0.94)";
  ctx.fill();
  roundRect(ctx, cx - bw / 2, top, bw, 24, 10);
  ctx.lineWidth = 1;
  ctx.strokeStyle = "rgba(255,255,255,0.14)";
  ctx.stroke();
  let sx = cx - tw / 2;
  if (bubble.dot !== null) {
    ctx.beginPath();
    ctx.arc(sx + 4, top + 12, 3.2, 0, Math.PI * 2);
    ctx.fillStyle = bubble.dot;
    ctx.fill();
    sx += 12;
  }
  ctx.fillStyle = "#FBF6EE";
  ctx.textBaseline = "middle";
  ctx.fillText(bubble.text, sx, top + 13);
  ctx.restore();
}
