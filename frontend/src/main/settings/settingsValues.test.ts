import { expect, it } from "vitest";
import { fewerConnections, languageLabel, languageOptions, limitMb, lowerLimit, moreConnections, raiseLimit } from "./settingsValues";

it.each([
  // stored KiB/s, shown MB/s, Lower sends, Raise sends
  [1536, 2, 1024, 3072],
  [1024, 1, 1024, 2048],
  [102400, 100, 101376, 102400],
  [10240, 10, 9216, 11264],
  [300, 1, 1024, 2048],
  [512 * 1024, 512, 511 * 1024, 102400],
])("a limit of %i KiB/s shows %i MB/s, lowers to %i, raises to %i", (kbps, mb, lower, raise) => {
  expect(limitMb(kbps)).toBe(mb);
  expect(lowerLimit(kbps)).toBe(lower);
  expect(raiseLimit(kbps)).toBe(raise);
});

it.each([
  [1, 1, 2],
  [8, 7, 9],
  [15, 14, 16],
  [16, 15, null],
  [32, 31, null],
])("connections %i: Fewer sends %i, More sends %j", (stored, fewer, more) => {
  expect(fewerConnections(stored)).toBe(fewer);
  expect(moreConnections(stored)).toBe(more);
});

it("lists English and three languages to come, and shows English for empty or unknown ids", () => {
  expect(languageOptions.map((o) => [o.id, o.label, o.available])).toEqual([
    ["en", "English", true],
    ["zh", "简体中文", false],
    ["ja", "日本語", false],
    ["ko", "한국어", false],
  ]);
  expect([languageLabel(""), languageLabel(undefined), languageLabel("fr"), languageLabel("ja")]).toEqual([
    "English",
    "English",
    "English",
    "日本語",
  ]);
});
