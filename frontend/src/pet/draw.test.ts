// The bubble's placement near the view's edges and the top.
import { describe, expect, it } from "vitest";
import { bubbleBox } from "./draw";

describe("bubble placement", () => {
  it.each([
    // text 30 px wide, no dot: 48 px wide bubble
    { x: 10, head: 100, width: 400, dot: false, cx: 28, top: 66, tx: 16 },
    { x: 398, head: 100, width: 400, dot: false, cx: 372, top: 66, tx: 384 },
    { x: 200, head: 20, width: 400, dot: false, cx: 200, top: 2, tx: 200 },
    // with a dot: 60 px wide
    { x: 30, head: 100, width: 400, dot: true, cx: 34, top: 66, tx: 30 },
    { x: 0, head: 100, width: 400, dot: true, cx: 34, top: 66, tx: 16 },
  ])("character at $x, head $head, dot $dot", ({ x, head, width, dot, cx, top, tx }) => {
    const box = bubbleBox(30, dot, x, head, width);
    expect({ cx: box.cx, top: box.top, tx: box.tx }).toEqual({ cx, top, tx });
    expect(box.cx - box.bw / 2).toBeGreaterThanOrEqual(4);
    expect(box.cx + box.bw / 2).toBeLessThanOrEqual(width - 4);
  });
});
