// The progress card's texts and its speed smoothing, with the panel's one-second timer.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import type { ProgressView as Snapshot } from "../types";
import { ProgressPanel } from "./ProgressPanel";
import { noSpeed, progressTexts, SpeedSmoother } from "./progressText";

// Sizes count in 1,000s, speeds in 1,024s (the unit the download limit is set in).
const MB = 1_000_000;
const MiB = 1024 * 1024;

// The cases give only the fields they are about, and phases the page does not know.
type ProgressView = Partial<Omit<Snapshot, "phase">> & { phase?: string };
const full = (p: ProgressView | null) => p as Snapshot | null;

describe("progressTexts", () => {
  const dl: ProgressView = { phase: "downloading", percent: 42.7, doneBytes: 300 * MB, totalBytes: 700 * MB, bytesPerSecond: 10 * MiB, etaSeconds: 40 };
  const cases: [string, ProgressView | null, boolean, { speed: number; secondsLeft: number | null }, Record<string, unknown>][] = [
    ["preparing at 0", { phase: "preparing", percent: 0 }, false, noSpeed,
      { indeterminate: true, percentText: "", amount: null, speed: null, time: "Just a moment" }],
    ["no progress yet", null, false, noSpeed, { indeterminate: true, percentText: "", time: "Just a moment" }],
    ["preparing at 0 while paused", { phase: "preparing", percent: 0 }, true, noSpeed,
      { indeterminate: false, percentText: "0%", time: "Resume when you’re ready" }],
    ["downloading", dl, false, { speed: 10 * MiB, secondsLeft: 130 },
      { percentText: "42%", amount: "300 MB of 700 MB", speed: "10.0 MB/s", time: "About 2 min left" }],
    ["downloading, paused: no speed", dl, true, { speed: 10 * MB, secondsLeft: 130 },
      { speed: null, time: "Resume when you’re ready" }],
    ["downloading, nothing smoothed yet: the back-end's estimate", dl, false, noSpeed,
      { speed: null, time: "Less than a minute left" }],
    ["verifying", { phase: "verifying", percent: 99.9, doneBytes: 2000 * MB, totalBytes: 3000 * MB, etaSeconds: null }, false, { speed: 5 * MB, secondsLeft: null },
      { percentText: "99%", amount: "2.00 GB of 3.00 GB checked", speed: null, time: "Estimating…" }],
    ["no total: no amount", { phase: "applying", percent: 130, totalBytes: 0 }, false, noSpeed,
      { percentText: "100%", amount: null, time: "Almost done" }],
    // No speed measured yet: nothing is known of the time left, least of all that it is short.
    ["an install at 1 %, no estimate", { phase: "downloading", percent: 1, doneBytes: 1 * MB, totalBytes: 9 * MB, etaSeconds: null }, false, noSpeed,
      { amount: "1 MB of 9 MB", time: "Estimating…" }],
    ["a check at 0 %, no estimate", { phase: "verifying", percent: 0, doneBytes: 0, totalBytes: 12 * MB, etaSeconds: null }, false, noSpeed,
      { amount: "0 MB of 12 MB checked", time: "Estimating…" }],
    ["every byte of the phase done", { phase: "applying", percent: 96, doneBytes: 9 * MB, totalBytes: 9 * MB, etaSeconds: null }, false, noSpeed,
      { time: "Almost done" }],
    // The engine's figures are over; the move still carries the player's files.
    ["carrying", { phase: "carrying", percent: 100, doneBytes: 5, totalBytes: 10, etaSeconds: null }, false, noSpeed,
      { indeterminate: true, percentText: "", amount: null, speed: null, time: "Just a moment" }],
  ];
  it.each(cases)("%s", (_, progress, paused, shown, expected) => {
    expect(progressTexts(full(progress), paused, shown)).toMatchObject(expected);
  });
});

describe("SpeedSmoother", () => {
  const at = (bytesPerSecond: number) => full({ phase: "downloading", percent: 1, doneBytes: 0, totalBytes: 100 * MiB, bytesPerSecond });

  it("shows a first value above 0 at once, a first 0 not at all, and blends later ones on the tick", () => {
    const s = new SpeedSmoother();
    s.push(at(20 * MiB));
    expect(s.shown).toEqual({ speed: 20 * MiB, secondsLeft: 5 });
    s.push(at(10 * MiB));
    expect(s.shown.speed).toBe(20 * MiB);
    s.tick();
    expect(s.shown.speed).toBeCloseTo(18.5 * MiB);

    const zero = new SpeedSmoother();
    zero.push(at(0));
    zero.tick();
    expect(progressTexts(at(0), false, zero.shown).speed).toBeNull();
  });

  it("starts afresh after a gap without progress", () => {
    const s = new SpeedSmoother();
    s.push(at(20 * MiB));
    s.push(null);
    s.push(at(4 * MiB));
    expect(s.shown.speed).toBe(4 * MiB);
  });
});

describe("ProgressPanel", () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("20 then 10 MB/s reads 18.5 MB/s after the next one-second tick; buttons follow pause and phase", () => {
    vi.useFakeTimers();
    const noop = () => {};
    const panel = (progress: ProgressView, paused = false) => (
      <ProgressPanel job="update" progress={full(progress)} paused={paused} target="1.0 → 1.1" onPause={noop} onResume={noop} onCancel={noop} />
    );
    const first = { phase: "downloading", percent: 10, doneBytes: 10 * MiB, totalBytes: 100 * MiB, bytesPerSecond: 20 * MiB };
    const { rerender, container } = render(panel(first));
    expect(container.querySelector(".tv-progress-job")!.textContent).toBe("Updating · 1.0 → 1.1");
    expect(screen.getByText("20.0 MB/s")).toBeTruthy();
    rerender(panel({ ...first, bytesPerSecond: 10 * MiB }));
    expect(screen.getByText("20.0 MB/s")).toBeTruthy();
    act(() => void vi.advanceTimersByTime(1000));
    expect(screen.getByText("18.5 MB/s")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();

    rerender(panel({ ...first, phase: "verifying" }));
    expect(screen.queryByRole("button", { name: "Pause" })).toBeNull();
    expect(container.querySelector(".tv-progress-phase")!.textContent).toBe("Verifying files");
    rerender(panel({ ...first, phase: "unpacking" }, true));
    expect(container.querySelector(".tv-progress-phase")!.textContent).toBe("Paused");
    expect(screen.getByRole("button", { name: "Resume" })).toBeTruthy();
    rerender(panel({ ...first, phase: "unpacking" }));
    expect(container.querySelector(".tv-progress-phase")!.textContent).toBe("unpacking");
  });

  it("a move carrying the player's files says so, with nothing to pause or cancel", () => {
    const noop = () => {};
    const { container } = render(
      <ProgressPanel job="move" progress={full({ phase: "carrying", percent: 100, totalBytes: 0 })} paused={false} target="" onPause={noop} onResume={noop} onCancel={noop} />,
    );
    const text = (selector: string) => container.querySelector(selector)!.textContent;
    expect([text(".tv-progress-job"), text(".tv-progress-phase"), text(".tv-progress-pct")]).toEqual(["Moving", "Moving your files", ""]);
    expect(text(".tv-progress-stats")).toBe("Copying your own files to the new folder…Just a moment");
    expect(container.querySelector(".tv-bar-indet")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Pause" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
  });
});
