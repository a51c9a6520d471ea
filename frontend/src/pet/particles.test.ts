// Particles: the cap of 220, their motion by kind, and the emission table's fixed values.
import { describe, expect, it } from "vitest";
import { emitParticles, maxParticles, updateParticles, type Particle } from "./particles";
import { seeded } from "./petFixture";

const from = { x: 100, feetY: 160, ground: 160, head: 118, facing: 1, k: 1 };

describe("particles", () => {
  it("the 221st particle pushes out the oldest", () => {
    const list: Particle[] = [];
    emitParticles(list, "z", 1, from, seeded(1));
    emitParticles(list, "dust", 219, from, seeded(2));
    expect(list.length).toBe(maxParticles);
    expect(list[0].kind).toBe("z");
    emitParticles(list, "heart", 1, from, seeded(3));
    expect(list.length).toBe(maxParticles);
    expect(list[0].kind).toBe("dust");
    expect(list.at(-1)!.kind).toBe("heart");
  });

  it("places each kind as its table row says", () => {
    const list: Particle[] = [];
    for (const kind of ["star", "sweat", "z", "confetti", "heart"] as const) emitParticles(list, kind, kind === "star" ? 3 : 1, from, seeded(4));
    const [s0, s1, s2, sweat, z, confetti, heart] = list;
    expect([s0.seed, s1.seed, s2.seed, s0.max, s0.color]).toEqual([0, 1 / 3, 2 / 3, 2.3, "#FFE066"]);
    expect([sweat.x, sweat.y, sweat.vy, sweat.max]).toEqual([116, 124, -20, 0.6]);
    expect([z.x, z.y, z.size, z.max, z.color]).toEqual([110, 116, 9, 2.2, "#CDBBFF"]);
    expect(confetti.color).toBe("#FFC940");
    expect(confetti.y).toBe(118);
    expect(heart.color).toBe("#FF9EC4");
  });

  it("moves by kind: confetti falls, hearts rise faster, dust slows, and each dies at its max", () => {
    const mk = (kind: Particle["kind"]): Particle => ({ kind, x: 0, y: 0, vx: 100, vy: 0, life: 0, max: 1, size: 5, rot: 0, vr: 2, color: "#fff", seed: 0 });
    const list = [mk("confetti"), mk("heart"), mk("dust"), mk("sweat"), mk("spark")];
    updateParticles(list, 0.1);
    expect(list.map((p) => +p.vy.toFixed(4))).toEqual([52, -1.8, 0, 32, 0]);
    expect(list[0].vx).toBeCloseTo(100 * Math.exp(-0.12), 6);
    expect(list[2].vx).toBeCloseTo(100 * Math.exp(-0.5), 6);
    expect(list[0].rot).toBeCloseTo(0.2, 6);
    updateParticles(list, 0.9);
    expect(list.length).toBe(0);
  });
});
