import { describe, expect, it } from "vitest";
import { formatDate, formatDuration, formatFreeSize, formatSize, formatSizeFine, formatSpeed, formatTime, formatTimeLeft } from "./format";

const MB = 1_000_000;
const GB = 1_000_000_000;
const MiB = 1048576;

describe("formatters", () => {
  // Sizes in units of 1,000, rounded up: 64 MiB freed as the file manager counts it (64 MB) would
  // be short, so it reads 68 MB.
  it.each([
    [formatSize, 0, "0 MB"],
    [formatSize, -5, "0 MB"],
    [formatSize, NaN, "0 MB"],
    [formatSize, Infinity, "0 MB"],
    [formatSize, MB - 1, "< 1 MB"],
    [formatSize, MB, "1 MB"],
    [formatSize, MB + 1, "2 MB"],
    [formatSize, 1.5 * MB, "2 MB"],
    [formatSize, 64 * MiB, "68 MB"],
    [formatSize, 64 * MB, "64 MB"],
    [formatSize, GB - 1, "1.0 GB"],
    [formatSize, GB, "1.0 GB"],
    [formatSize, GB + 1, "1.1 GB"],
    [formatSize, 1.1 * GB, "1.1 GB"],
    [formatSize, 1536 * GB, "1,536.0 GB"],
    [formatSizeFine, 0, "0 MB"],
    [formatSizeFine, 400000, "1 MB"],
    [formatSizeFine, 2.5 * MB, "3 MB"],
    [formatSizeFine, 1.5 * GB, "1.50 GB"],
    [formatSizeFine, 1.125 * GB, "1.13 GB"],
    [formatSizeFine, 1.121 * GB, "1.13 GB"],
    // What a drive has free rounds down: it never seems to hold more than it has.
    [formatFreeSize, 0, "0 MB"],
    [formatFreeSize, NaN, "0 MB"],
    [formatFreeSize, MB - 1, "< 1 MB"],
    [formatFreeSize, 64 * MiB, "67 MB"],
    [formatFreeSize, 312.5 * MB, "312 MB"],
    [formatFreeSize, GB - 1, "999 MB"],
    [formatFreeSize, GB, "1.0 GB"],
    [formatFreeSize, 1.29 * GB, "1.2 GB"],
    [formatFreeSize, 10 * 1024 * MiB, "10.7 GB"],
    [formatFreeSize, 1536 * GB, "1,536.0 GB"],
    [formatSpeed, 0, "0.0 MB/s"],
    [formatSpeed, 1.25 * MiB, "1.3 MB/s"],
    [formatSpeed, 12.04 * MiB, "12.0 MB/s"],
  ] as const)("%o(%d) = %s", (format, value, text) => {
    expect(format(value)).toBe(text);
  });

  it.each([
    [undefined, "Estimating…"],
    [null, "Estimating…"],
    [NaN, "Estimating…"],
    [0, "Almost done"],
    [-3, "Almost done"],
    [49, "Less than a minute left"],
    [50, "About 1 min left"],
    [89, "About 1 min left"],
    [90, "About 2 min left"],
    [3570, "About 1 h left"],
    [3690, "About 1 h 2 min left"],
  ])("formatTimeLeft(%s) = %s", (seconds, text) => {
    expect(formatTimeLeft(seconds)).toBe(text);
  });

  it.each([
    [-1000, "less than a minute"],
    [29999, "less than a minute"],
    [30000, "1 min"],
    [59 * 60000, "59 min"],
    [7200000, "2 h"],
    [7290000, "2 h 2 min"],
  ])("formatDuration(%d) = %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    ["", "", ""],
    ["not a date", "", ""],
    ["2026-03-05T15:07:00Z", "Mar 5, 2026", "3:07 PM"],
    ["2026-12-31T00:00:00Z", "Dec 31, 2026", "12:00 AM"],
  ])("formatDate and formatTime of %j", (text, date, time) => {
    expect(formatDate(text)).toBe(date);
    expect(formatTime(text)).toBe(time);
  });

  it("formatTime takes a Date too", () => {
    expect(formatTime(new Date(Date.UTC(2026, 0, 2, 9, 5)))).toBe("9:05 AM");
    expect(formatTime(new Date(NaN))).toBe("");
  });
});
