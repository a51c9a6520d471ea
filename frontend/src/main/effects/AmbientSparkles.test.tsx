// The home page's sparkles: about ten drawn frames a second, the page asked for no animation
// frame between two of them, none while the document is hidden, none while the player leaves the
// window alone, and none with reduced motion.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { AmbientSparkles } from "./AmbientSparkles";
import { recordingContext } from "../../pet/petFixture";

// One second of a 60 Hz screen: timers fire as the clock passes them, and a requested animation
// frame runs at the next 16.7 ms tick. Counts the frames asked for and the frames drawn.
function rig(options: { reducedMotion?: boolean; focused?: boolean } = {}) {
  const ctx = recordingContext();
  const focus = { on: options.focused ?? true };
  vi.spyOn(document, "hasFocus").mockImplementation(() => focus.on);
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as never);
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: !!options.reducedMotion && query.includes("reduce") }));
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
  let frame: FrameRequestCallback | null = null;
  let asked = 0;
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => ((frame = cb), ++asked));
  vi.stubGlobal("cancelAnimationFrame", () => (frame = null));
  // Frames drawn so far, counted as the recorded calls come in.
  let seen = 0;
  let clears = 0;
  const drawn = () => {
    for (; seen < ctx.calls.length; seen++) if (ctx.calls[seen] === "clearRect") clears++;
    return clears;
  };
  const run = (ms: number) => {
    for (let t = 0; t < ms; t += 1000 / 60) {
      vi.advanceTimersByTime(1000 / 60);
      const cb = frame;
      frame = null;
      cb?.(performance.now());
    }
  };
  // What happens in the next second: frames asked for and drawn.
  const second = () => {
    const [d, a] = [drawn(), asked];
    run(1000);
    return { drawn: drawn() - d, asked: asked - a };
  };
  return { ctx, focus, drawn, asked: () => asked, run, second };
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

  it("rest after a minute without input and when the window loses focus, and wake at once on input", () => {
    const r = rig();
    const view = render(<AmbientSparkles active />);
    // Time passes without frames served, then the page gets its frames again.
    act(() => void vi.advanceTimersByTime(30_000));
    act(() => void window.dispatchEvent(new Event("pointermove")));
    act(() => void vi.advanceTimersByTime(58_000));
    expect(r.second().drawn).toBeGreaterThanOrEqual(9);
    r.run(1_500);
    // Left alone: the specks stay as last drawn, and nothing is asked for.
    expect(r.ctx.calls.at(-1)).not.toBe("clearRect");
    expect(r.second()).toEqual({ drawn: 0, asked: 0 });

    const nothing = { drawn: 0, asked: 0 };
    const wakes: [string, () => void][] = [
      ["pointermove", () => window.dispatchEvent(new Event("pointermove"))],
      ["pointerdown", () => window.dispatchEvent(new Event("pointerdown"))],
      ["keydown", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }))],
      ["wheel", () => window.dispatchEvent(new Event("wheel"))],
      ["focus", () => ((r.focus.on = true), window.dispatchEvent(new Event("focus")))],
    ];
    for (const [name, wake] of wakes) {
      r.focus.on = false;
      act(() => void window.dispatchEvent(new Event("blur")));
      r.run(100);
      expect([name, r.second()]).toEqual([name, nothing]);
      act(wake);
      // The next animation frame draws.
      const before = r.drawn();
      r.run(17);
      expect([name, r.drawn() - before]).toEqual([name, 1]);
      expect(r.second().drawn).toBeGreaterThanOrEqual(9);
    }

    // A focused window stays in use when the pointer leaves it: the keys still reach it.
    r.focus.on = true;
    act(() => void window.dispatchEvent(new Event("focus")));
    act(() => void document.documentElement.dispatchEvent(new Event("mouseleave")));
    r.run(100);
    expect(r.second().drawn).toBeGreaterThanOrEqual(9);

    // The pointer moving over a window without focus wakes it until the pointer leaves.
    r.focus.on = false;
    act(() => void window.dispatchEvent(new Event("blur")));
    act(() => void window.dispatchEvent(new Event("pointermove")));
    expect(r.second().drawn).toBeGreaterThanOrEqual(9);
    act(() => void document.documentElement.dispatchEvent(new Event("mouseleave")));
    r.run(100);
    expect(r.second()).toEqual(nothing);
    act(() => view.unmount());
  });

  it("stay at rest when the window comes back from minimised without input, and wake at the next one", () => {
    const r = rig();
    let hidden = false;
    vi.spyOn(document, "hidden", "get").mockImplementation(() => hidden);
    const view = render(<AmbientSparkles active />);
    const nothing = { drawn: 0, asked: 0 };
    // Minimised after a minute left alone: hidden, and the focus goes elsewhere.
    act(() => void vi.advanceTimersByTime(61_000));
    r.run(100);
    hidden = true;
    r.focus.on = false;
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    act(() => void window.dispatchEvent(new Event("blur")));
    act(() => void vi.advanceTimersByTime(30_000));
    // Brought back by a second start or the window manager: visible and focused, no input.
    hidden = false;
    r.focus.on = true;
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(r.second()).toEqual(nothing);
    r.run(60_000);
    expect(r.second()).toEqual(nothing);
    act(() => void window.dispatchEvent(new Event("pointermove")));
    expect(r.second().drawn).toBeGreaterThanOrEqual(9);

    // The focus back within the minute of the player's last input (a quick switch to another
    // window and back) finds the window still in use, until that minute ends.
    act(() => void vi.advanceTimersByTime(20_000));
    r.focus.on = false;
    act(() => void window.dispatchEvent(new Event("blur")));
    r.run(100);
    expect(r.second()).toEqual(nothing);
    r.focus.on = true;
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(r.second().drawn).toBeGreaterThanOrEqual(9);
    r.run(40_000);
    expect(r.second()).toEqual(nothing);
    act(() => view.unmount());
  });

  it("draw once and then rest in a window that opens without focus", () => {
    const r = rig({ focused: false });
    const view = render(<AmbientSparkles active />);
    expect(r.asked()).toBe(1);
    expect(r.second()).toEqual({ drawn: 1, asked: 0 });
    expect(r.second()).toEqual({ drawn: 0, asked: 0 });
    act(() => view.unmount());
  });
});
