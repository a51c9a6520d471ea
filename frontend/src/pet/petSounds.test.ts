// The pet's sounds on a recording audio context: gaps on the audio clock, the voice envelope,
// the woozy vibrato and the chime's running-only rule.
import { describe, expect, it } from "vitest";
import { PetVoice } from "./petSounds";
import { RecordingAudio } from "./petFixture";

describe("pet sounds", () => {
  it.each([
    { name: "boing", gap: 0.04 },
    { name: "eep", gap: 0.3 },
    { name: "whee", gap: 0.3 },
    { name: "plop", gap: 0.08 },
    { name: "bonk", gap: 0.12 },
    { name: "pip", gap: 1 },
    { name: "woozy", gap: 0.8 },
  ] as const)("$name waits $gap s of audio time", ({ name, gap }) => {
    const voice = new PetVoice();
    const audio = new RecordingAudio();
    audio.currentTime = 0; // never played counts as −9 s, so the first plays at once
    voice.play(audio, name);
    const once = audio.oscillators.length;
    expect(once).toBeGreaterThan(0);
    audio.currentTime = gap - 0.001;
    voice.play(audio, name);
    expect(audio.oscillators.length).toBe(once);
    audio.currentTime = gap;
    voice.play(audio, name);
    expect(audio.oscillators.length).toBe(2 * once);
  });

  it("shapes a voice: 0.0001 → 2 × level in 15 ms → 0.0001, gliding over its share", () => {
    const audio = new RecordingAudio();
    new PetVoice().play(audio, "boing", 1.08);
    const t = audio.currentTime;
    const [osc] = audio.oscillators;
    expect(osc.freq).toEqual([
      ["set", 300 * 1.08, t],
      ["exp", 700 * 1.08, t + 0.4 * 0.24],
    ]);
    expect(audio.gains[0]).toEqual([
      ["set", 0.0001, t],
      ["exp", 0.1, t + 0.015],
      ["exp", 0.0001, t + 0.24],
    ]);
    expect(osc.start).toBe(t);
    expect(osc.stop).toBeCloseTo(t + 0.26, 9);
  });

  it("makes woozy from two oscillators with a vibrato depth of 26 Hz", () => {
    const audio = new RecordingAudio();
    new PetVoice().play(audio, "woozy");
    const t = audio.currentTime;
    expect(audio.oscillators.map((o) => o.freq[0][1])).toEqual([620, 8]);
    expect(audio.gains[0]).toEqual([["set", 26, t]]);
    expect(audio.oscillators.map((o) => o.stop)).toEqual([t + 0.9, t + 0.9]);
  });

  it("is silent without a context, closed, and chimes only while running", () => {
    const voice = new PetVoice();
    voice.play(null, "boing");
    const audio = new RecordingAudio();
    audio.state = "closed";
    voice.play(audio, "boing");
    audio.state = "suspended";
    voice.chime(audio);
    expect(audio.oscillators.length).toBe(0);
    audio.state = "running";
    voice.chime(audio);
    voice.chime(audio);
    expect(audio.oscillators.map((o) => [o.freq[0][1], +(o.start! - audio.currentTime).toFixed(2)])).toEqual([
      [523, 0], [659, 0.09], [784, 0.18], [523, 0], [659, 0.09], [784, 0.18],
    ]);
  });
});
