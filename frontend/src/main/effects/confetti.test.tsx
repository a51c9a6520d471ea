// The confetti burst: the first pieces from the corners, and a burst that ends and clears at
// 3.4 s, restarted by a new burst.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { ConfettiBurst } from "./ConfettiBurst";
import { confettiColors, makeConfetti, stepConfetti } from "./confetti";
import { recordingContext, seeded } from "../../pet/petFixture";

describe("confetti pieces", () => {
  it("alternate corners, angles and the seven colours in turn", () => {
    const pieces = makeConfetti(1000, 600, seeded(5));
    expect(pieces.length).toBe(150);
    for (const [i, p] of pieces.slice(0, 8).entries()) {
      const even = i % 2 === 0;
      expect([p.x, p.y]).toEqual([even ? 960 : 40, 576]);
      const angle = Math.atan2(p.vy, p.vx);
      expect(Math.abs(angle - (even ? -2.05 : -1.09))).toBeLessThanOrEqual(0.32);
      const speed = Math.hypot(p.vx, p.vy);
      expect(speed >= 520 && speed < 980).toBe(true);
      expect(p.color).toBe(confettiColors[i % 7]);
    }
    expect([pieces[6].color, pieces[7].color]).toEqual(["#FBF6EE", "#FFC940"]);
  });

  it("falls under gravity 900 with drag", () => {
    const [p] = makeConfetti(1000, 600, seeded(5));
    const { vx, vy } = p;
    stepConfetti([p], 0.05, 0);
    expect(p.vy).toBeCloseTo((vy + 45) * Math.exp(-0.03), 6);
    expect(p.vx).toBeCloseTo(vx * Math.exp(-0.08), 6);
  });
});

describe("ConfettiBurst", () => {
  afterEach(() => vi.restoreAllMocks());

  it("runs for 3.4 s, clears, and a new burst starts again", () => {
    const ctx = recordingContext();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as never);
    let now = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    let frame: FrameRequestCallback | null = null;
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => ((frame = cb), 1));
    vi.stubGlobal("cancelAnimationFrame", () => (frame = null));
    const run = (ms: number) => {
      now += ms;
      const cb = frame;
      frame = null;
      cb?.(now);
    };

    const view = render(<ConfettiBurst burst={0} />);
    expect(frame).toBeNull();
    view.rerender(<ConfettiBurst burst={1} />);
    for (let t = 0; t < 3380; t += 20) run(20);
    expect(frame).not.toBeNull();
    const rects = ctx.calls.filter((c) => c === "fillRect").length;
    expect(rects).toBeGreaterThan(150 * 100);
    run(40);
    expect(frame).toBeNull();
    expect(ctx.calls.at(-1)).toBe("clearRect");
    view.rerender(<ConfettiBurst burst={2} />);
    expect(frame).not.toBeNull();
    act(() => view.unmount());
    expect(frame).toBeNull();
    vi.unstubAllGlobals();
  });
});
