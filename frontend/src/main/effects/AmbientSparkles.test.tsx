// The home page's sparkles: about ten drawn frames a second, the page asked for no animation
// frame between two of them, none while the document is hidden, and none with reduced motion.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { AmbientSparkles } from "./AmbientSparkles";
import { recordingContext } from "../../pet/petFixture";

// One second of a 60 Hz screen: timers fire as the clock passes them, and a requested animation
// frame runs at the next 16.7 ms tick. Counts the frames asked for and the frames drawn.
function rig(options: { reducedMotion?: boolean } = {}) {
  const ctx = recordingContext();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as never);
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: !!options.reducedMotion && query.includes("reduce") }));
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
  let frame: FrameRequestCallback | null = null;
  let asked = 0;
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => ((frame = cb), ++asked));
  vi.stubGlobal("cancelAnimationFrame", () => (frame = null));
  const drawn = () => ctx.calls.filter((c) => c === "clearRect").length;
  const run = (ms: number) => {
    for (let t = 0; t < ms; t += 1000 / 60) {
      vi.advanceTimersByTime(1000 / 60);
      const cb = frame;
      frame = null;
      cb?.(performance.now());
    }
  };
  return { drawn, asked: () => asked, run };
}

describe("AmbientSparkles", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("draws about ten frames a second and asks for no animation frame between them", () => {
    const r = rig();
    const view = render(<AmbientSparkles active />);
    r.run(1000);
    const [drawn, asked] = [r.drawn(), r.asked()];
    expect(drawn >= 9 && drawn <= 11).toBe(true);
    expect(asked - drawn).toBeLessThanOrEqual(1);
    r.run(5000);
    expect(r.drawn() - drawn >= 45 && r.drawn() - drawn <= 55).toBe(true);
    act(() => view.unmount());
  });

  it("stops while the document is hidden and while inactive, and never starts with reduced motion", () => {
    const r = rig();
    let hidden = false;
    vi.spyOn(document, "hidden", "get").mockImplementation(() => hidden);
    const view = render(<AmbientSparkles active />);
    r.run(500);
    hidden = true;
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    const [drawn, asked] = [r.drawn(), r.asked()];
    r.run(3000);
    expect([r.drawn() - drawn, r.asked() - asked]).toEqual([0, 0]);
    hidden = false;
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    r.run(1000);
    expect(r.drawn() - drawn).toBeGreaterThanOrEqual(9);
    view.rerender(<AmbientSparkles active={false} />);
    const stopped = r.asked();
    r.run(1000);
    expect(r.asked()).toBe(stopped);
    act(() => view.unmount());

    const still = rig({ reducedMotion: true });
    const calm = render(<AmbientSparkles active />);
    still.run(1000);
    expect([still.drawn(), still.asked()]).toEqual([0, 0]);
    act(() => calm.unmount());
  });
});
