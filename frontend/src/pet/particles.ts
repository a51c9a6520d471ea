// The pet's small effects: particles made by `emitParticles`, moved by `updateParticles` in each
// processed frame and drawn by draw.ts. At most `maxParticles` live at once; the newest push out
// the oldest.

export type ParticleKind = "dust" | "heart" | "spark" | "confetti" | "z" | "star" | "sweat";

export interface Particle {
  kind: ParticleKind;
  x: number;
  y: number;
  vx: number;
  vy: number;
  life: number;
  max: number;
  size: number;
  rot: number;
  vr: number;
  color: string;
  seed: number;
}

export const maxParticles = 220;

export const confettiPalette = ["#FFC940", "#7CC6FF", "#5DDDA8", "#FF7B6E", "#F5A95B", "#C9A7FF"];

// Where a new particle starts from: the character's feet, its facing, the head's top and the size factor.
export interface EmitOrigin {
  x: number;
  feetY: number; // ground − the character's height above it
  ground: number;
  head: number;
  facing: number;
  k: number;
}

const gravity: Partial<Record<ParticleKind, number>> = { confetti: 520, sweat: 320, heart: -18 };

// Adds `count` particles of one kind (the impact decides how much dust a landing raises); called
// by the pet's reactions on the page's script thread.
export function emitParticles(
  list: Particle[],
  kind: ParticleKind,
  count: number,
  from: EmitOrigin,
  random: () => number,
): void {
  const U = (a: number, b: number) => a + (b - a) * random();
  for (let i = 0; i < count; i++) {
    const p: Particle = {
      kind,
      x: from.x,
      y: from.feetY - 42,
      vx: 0,
      vy: 0,
      life: 0,
      max: 1,
      size: 6,
      rot: 0,
      vr: 0,
      color: "#fff",
      seed: random(),
    };
    switch (kind) {
      case "dust": {
        const a = i % 2 === 1 ? 1 : -1;
        p.x = from.x + a * U(6, 18);
        p.y = from.ground - 2;
        p.vx = a * U(25, 70);
        p.vy = -U(4, 18);
        p.size = U(3, 6);
        p.max = U(0.35, 0.55);
        p.color = "255,244,222";
        break;
      }
      case "heart":
        p.x = from.x + U(-14, 14);
        p.y = from.head - 4;
        p.vx = U(-30, 30);
        p.vy = -U(45, 80);
        p.size = U(6, 10);
        p.max = U(1, 1.5);
        p.color = i % 3 === 0 ? "#FF9EC4" : "#FF7B8A";
        break;
      case "spark":
        p.x = from.x + U(-34, 34);
        p.y = from.head + U(-26, 10);
        p.vx = U(-15, 15);
        p.vy = -U(5, 25);
        p.size = U(4, 7);
        p.max = U(0.7, 1.2);
        p.color = random() < 0.6 ? "#FFE58F" : "#FFFFFF";
        break;
      case "confetti":
        p.x = from.x + U(-10, 10);
        p.y = from.head;
        p.vx = U(-170, 170);
        p.vy = -U(170, 380);
        p.size = U(4, 6.5);
        p.max = U(1.4, 2.1);
        p.color = confettiPalette[i % 6];
        p.rot = U(0, 6);
        p.vr = U(-9, 9);
        break;
      case "z":
        p.x = from.x + 10 * from.k;
        p.y = from.head - 2;
        p.vx = U(8, 16);
        p.vy = -U(14, 22);
        p.size = 9;
        p.max = 2.2;
        p.color = "#CDBBFF";
        break;
      case "star":
        p.size = 5;
        p.max = 2.3;
        p.color = "#FFE066";
        p.seed = i / 3;
        break;
      case "sweat":
        p.x = from.x + 16 * from.k * from.facing;
        p.y = from.head + 6;
        p.vy = -20;
        p.size = 3;
        p.max = 0.6;
        p.color = "#8FD0FF";
        break;
    }
    list.push(p);
    if (list.length > maxParticles) list.shift();
  }
}

// Ages and moves every particle by one frame step, dropping those whose life has ended.
export function updateParticles(list: Particle[], dt: number): void {
  for (let i = list.length - 1; i >= 0; i--) {
    const p = list[i];
    p.life += dt;
    if (p.life >= p.max) {
      list.splice(i, 1);
      continue;
    }
    p.vy += (gravity[p.kind] ?? 0) * dt;
    if (p.kind === "dust") {
      const drag = Math.exp(-5 * dt);
      p.vx *= drag;
      p.vy *= drag;
    } else if (p.kind === "confetti") {
      p.vx *= Math.exp(-1.2 * dt);
    }
    p.x += p.vx * dt;
    p.y += p.vy * dt;
    p.rot += p.vr * dt;
  }
}
