// The interface sounds against a recording stand-in for the AudioContext: what each trigger
// plays, and the tone's envelope.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { audioRestMs, installSoundHooks, playUiSound } from "./sounds";

type Step = [string, ...number[]];

class RecordingContext {
  static made = 0;
  state: "suspended" | "running" | "closed" = "suspended";
  currentTime = 10;
  destination = {};
  resumed = 0;
  tones: { type: string; freq: Step[]; gain: Step[]; start?: number; stop?: number }[] = [];
  constructor() {
    RecordingContext.made++;
  }
  resume() {
    this.resumed++;
    this.state = "running";
    return Promise.resolve();
  }
  suspend() {
    this.state = "suspended";
    return Promise.resolve();
  }
  createOscillator() {
    const tone = { type: "", freq: [] as Step[], gain: [] as Step[], start: undefined as number | undefined, stop: undefined as number | undefined };
    this.tones.push(tone);
    const param = (log: Step[]) => ({
      setValueAtTime: (v: number, t: number) => log.push(["set", v, t]),
      exponentialRampToValueAtTime: (v: number, t: number) => log.push(["exp", v, t]),
    });
    const osc = {
      set type(v: string) {
        tone.type = v;
      },
      frequency: param(tone.freq),
      connect: (g: { attach: (log: Step[]) => void }) => g.attach(tone.gain),
      start: (t: number) => (tone.start = t),
      stop: (t: number) => (tone.stop = t),
    };
    return osc;
  }
  createGain() {
    const pending: [string, number, number][] = [];
    let target: Step[] | null = null;
    const push = (s: [string, number, number]) => (target ? target.push(s) : pending.push(s));
    return {
      gain: {
        setValueAtTime: (v: number, t: number) => push(["set", v, t]),
        exponentialRampToValueAtTime: (v: number, t: number) => push(["exp", v, t]),
      },
      attach: (log: Step[]) => {
        target = log;
        log.push(...pending.splice(0));
      },
      connect: () => {},
    };
  }
}

let ctx: RecordingContext | null;
let remove: () => void;
const round = (steps: Step[]) => steps.map(([k, ...n]) => [k, ...n.map((x) => Math.round(x * 1e6) / 1e6)]);

beforeEach(() => {
  vi.useFakeTimers();
  ctx = null;
  RecordingContext.made = 0;
  remove = installSoundHooks(document, () => (ctx = new RecordingContext()) as unknown as AudioContext);
  document.body.innerHTML = `
    <button id="b">Go</button><button id="b2">Two</button><button id="dis" disabled>No</button>
    <button id="blocked" aria-disabled="true">Blocked</button>
    <div role="checkbox" id="ticked" aria-checked="true" tabindex="0"><span id="inner">x</span></div>
    <div role="switch" id="unticked" aria-checked="false"></div>
    <button class="tv-action" id="act">Play</button><p id="text">plain</p>`;
});

afterEach(() => {
  remove();
  vi.useRealTimers();
});

const press = (id: string, button = 0) =>
  document.getElementById(id)!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button }));
const over = (id: string) => document.getElementById(id)!.dispatchEvent(new MouseEvent("pointerover", { bubbles: true }));
const key = (key: string, repeat = false) =>
  document.dispatchEvent(new KeyboardEvent("keydown", { key, repeat, bubbles: true }));
const firstFreqs = () => ctx!.tones.map((t) => Math.round((t.freq[0] as number[])[1] as number));

describe("interface sounds", () => {
  it("plays nothing before the first press; the press makes one context and resumes it each time", () => {
    over("b");
    expect(ctx).toBeNull();
    press("text");
    press("text");
    expect(RecordingContext.made).toBe(1);
    expect(ctx!.resumed).toBe(1); // running after the first resume
    ctx!.state = "suspended";
    key("a");
    expect(ctx!.resumed).toBe(2);
    expect(ctx!.tones).toHaveLength(0);
  });

  it.each([
    ["b", [420]], // click
    ["act", [330, 660]], // action
    ["ticked", [720, 520]], // off: unticking
    ["inner", [720, 520]], // the nearest interactive element counts
    ["unticked", [560, 840]], // on
    ["dis", []],
    ["blocked", []],
    ["text", []],
  ])("a primary press on #%s plays the tones starting at %j Hz", (id, freqs) => {
    press(id);
    expect(firstFreqs()).toEqual(freqs);
  });

  it("a secondary press plays nothing", () => {
    press("b", 2);
    expect(ctx!.tones).toHaveLength(0);
  });

  it("a tone glides exponentially and shapes its gain over the duration", () => {
    press("b");
    const [tone] = ctx!.tones;
    expect(tone.type).toBe("sine");
    expect(round(tone.freq)).toEqual([["set", 420, 10], ["exp", 780, 10.042]]);
    expect(round(tone.gain)).toEqual([["set", 0.0001, 10], ["exp", 0.068, 10.008], ["exp", 0.0001, 10.12]]);
    expect([tone.start, Math.round(tone.stop! * 1000) / 1000]).toEqual([10, 10.14]);
    press("act");
    const second = ctx!.tones[2];
    // Default glide share 0.4; the second tone starts at its offset.
    expect(round(second.freq)).toEqual([["set", 660, 10.05], ["exp", 990, 10.138]]);
  });

  it("Enter and Space sound the focused element once per press, not while held", () => {
    press("text");
    document.getElementById("b")!.focus();
    key("Enter");
    key("Enter", true);
    key("Enter", true);
    key(" ");
    key("x");
    expect(firstFreqs()).toEqual([420, 420]);
  });

  it("hover plays on a change of element, at least 70 ms apart", () => {
    press("text");
    over("b");
    over("b"); // same element
    vi.advanceTimersByTime(50);
    over("b2"); // too soon, but noted
    vi.advanceTimersByTime(100);
    over("b2"); // same element as noted: nothing
    over("text"); // none
    over("b"); // changed and late enough
    over("dis");
    expect(ctx!.tones.map((t) => t.freq[1][1])).toEqual([1750, 1750]);
    const from = (ctx!.tones[0].freq[0] as number[])[1] as number;
    expect(from).toBeGreaterThanOrEqual(1450);
    expect(from).toBeLessThanOrEqual(1600);
  });

  it("stays silent when the context cannot be made or is closed", () => {
    remove();
    remove = installSoundHooks(document, () => {
      throw new Error("no audio device");
    });
    expect(() => press("b")).not.toThrow();
    playUiSound("click");
  });

  // A running context costs processor time without end, also minimised and in the tray.
  it("the context rests once its sounds are over and wakes for the next sound or press", () => {
    press("text"); // a press that sounds nothing still makes and runs the context
    expect(ctx!.state).toBe("running");
    vi.advanceTimersByTime(audioRestMs);
    expect(ctx!.state).toBe("suspended");

    over("b"); // a hover alone wakes it, and its tone is scheduled
    expect(ctx!.state).toBe("running");
    expect(ctx!.tones).toHaveLength(1);
    vi.advanceTimersByTime(audioRestMs - 100);
    press("b2"); // another sound before the rest: the rest waits for it
    vi.advanceTimersByTime(audioRestMs - 100);
    expect(ctx!.state).toBe("running");
    vi.advanceTimersByTime(100);
    expect(ctx!.state).toBe("suspended");

    key("Enter");
    expect(ctx!.state).toBe("running");
    vi.advanceTimersByTime(audioRestMs);
    expect(ctx!.state).toBe("suspended");
    expect(vi.getTimerCount()).toBe(0); // resting, nothing is left to wake it
  });

  it("a closed context plays nothing", () => {
    press("text");
    ctx!.state = "closed";
    press("b");
    expect(ctx!.tones).toHaveLength(0);
  });
});
