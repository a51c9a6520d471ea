import { describe, expect, it } from "vitest";
import { accentVariables, applyAccent, accentVariableNames } from "./accent";

describe("accent", () => {
  it.each([
    ["#3366CC", { "--tv-accent": "#3366CC", "--tv-accent-rgb": "51, 102, 204", "--tv-accent-hover": "#5c85d6",
      "--tv-accent-press": "#2d5ab4", "--tv-on-accent": "#FFFFFF", "--tv-sh-accent": "0 8px 28px rgba(51, 102, 204, 0.35)" }],
    ["#7CC6FF", { "--tv-accent": "#7CC6FF", "--tv-accent-rgb": "124, 198, 255", "--tv-accent-hover": "#96d1ff",
      "--tv-accent-press": "#6daee0", "--tv-on-accent": "#1a212e", "--tv-sh-accent": "0 8px 28px rgba(124, 198, 255, 0.35)" }],
    // Lower case is accepted and kept as received.
    ["#ff0000", { "--tv-accent": "#ff0000", "--tv-accent-rgb": "255, 0, 0", "--tv-accent-hover": "#ff3333",
      "--tv-accent-press": "#e00000", "--tv-on-accent": "#FFFFFF", "--tv-sh-accent": "0 8px 28px rgba(255, 0, 0, 0.35)" }],
  ])("derives the six variables of %s", (accent, vars) => {
    expect(accentVariables(accent)).toEqual(vars);
  });

  it.each([["#ffc940"], ["#FFC940"], ["#FFC94"], ["gold"], ["#12345g"], [" #3366CC"], [""], [null], [undefined]])(
    "refuses %j",
    (accent) => {
      expect(accentVariables(accent)).toBeNull();
    },
  );

  it("applyAccent sets the six variables and removes them all for a refused accent", () => {
    const el = document.createElement("div");
    applyAccent(el, "#3366CC");
    expect(accentVariableNames.map((n) => el.style.getPropertyValue(n))).toEqual([
      "#3366CC", "51, 102, 204", "#5c85d6", "#2d5ab4", "#FFFFFF", "0 8px 28px rgba(51, 102, 204, 0.35)",
    ]);
    applyAccent(el, "gold");
    expect(el.getAttribute("style") ?? "").toBe("");
  });
});
