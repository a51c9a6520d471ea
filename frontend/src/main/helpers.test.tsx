import { afterEach, describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { errorText } from "./errorText";
import { openWebLink } from "./openWebLink";
import { artStyle } from "./artStyle";
import { brandingText } from "./branding";
import { Icon, iconNames } from "./Icon";

describe("errorText", () => {
  it.each([
    ["Choose an install folder first.", "Choose an install folder first."],
    [new Error("boom"), "boom"],
    [{ code: 5 }, '{"code":5}'],
    [null, "null"],
    [undefined, "undefined"],
  ])("%o gives %j", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe("openWebLink", () => {
  afterEach(() => {
    delete window.__TARVO_IPC__;
  });

  it("passes only lower-case http and https links to open_url", async () => {
    const sent: unknown[] = [];
    window.__TARVO_IPC__ = {
      invoke: async (cmd, args) => void sent.push([cmd, args]),
      listen: async () => () => {},
      start_dragging: async () => null,
    };
    for (const url of [
      "https://example.com/a",
      "http://127.0.0.1/x",
      "HTTPS://example.com",
      "mailto:help@example.com",
      "/relative/link",
      "javascript:alert(1)",
      "ftp://example.com",
      "",
    ]) {
      openWebLink(url);
    }
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([
      ["open_url", { url: "https://example.com/a" }],
      ["open_url", { url: "http://127.0.0.1/x" }],
    ]);
  });
});

describe("artStyle", () => {
  it("is null without a URL and centres without a focus", () => {
    expect(artStyle("")).toBeNull();
    expect(artStyle(null)).toBeNull();
    expect(artStyle("https://cdn.example/a.png", "")).toEqual({
      backgroundImage: 'url("https://cdn.example/a.png")',
      backgroundSize: "cover",
      backgroundPosition: "center",
    });
  });

  it("keeps a quote, a parenthesis, a backslash and a line break inside the url()", () => {
    const style = artStyle('https://x.example/a"b)c\\d\ne.png', "30% 20%")!;
    expect(style.backgroundImage).toBe('url("https://x.example/a\\"b)c\\\\d\\a e.png")');
    expect(style.backgroundPosition).toBe("30% 20%");
    // The browser reads it back as one image with the whole URL.
    const el = document.createElement("div");
    Object.assign(el.style, style);
    expect(el.style.backgroundSize).toBe("cover");
    expect(el.style.backgroundPosition).toBe("30% 20%");
  });
});

describe("brandingText", () => {
  const defaults = {
    studio: "Palvenstra Games",
    welcomeTitle: "Hi! Let’s get you into the city.",
    welcomeBody:
      "Run a shop, dress up and hang out with friends in a cozy city that’s always awake. Setup takes under a minute.",
  };
  it.each([
    [undefined, defaults],
    [{ content: { studio: "", welcomeTitle: "", welcomeBody: "" } }, defaults],
    [{ content: { studio: null, welcomeTitle: null } }, defaults],
    [
      { content: { studio: "Moon Co", welcomeTitle: "Hey", welcomeBody: "Body" } },
      { studio: "Moon Co", welcomeTitle: "Hey", welcomeBody: "Body" },
    ],
    [{ content: { studio: "Moon Co", hideStudio: true } }, { ...defaults, studio: "" }],
  ])("%j", (game, text) => {
    expect(brandingText(game)).toEqual(text);
  });
});

describe("Icon", () => {
  it("has the 35 glyphs, 18 px by default, stroked, hidden from assistive technology", () => {
    expect(iconNames).toHaveLength(35);
    const { container } = render(<Icon name="download" />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("width")).toBe("18");
    expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
    expect(svg.getAttribute("stroke")).toBe("currentColor");
    expect(svg.getAttribute("stroke-width")).toBe("2");
    expect(svg.getAttribute("stroke-linecap")).toBe("round");
    expect(svg.getAttribute("fill")).toBe("none");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
  });

  it("fills instead of stroking when asked", () => {
    const { container } = render(<Icon name="play" fill color="#fff" size={24} />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("fill")).toBe("#fff");
    expect(svg.getAttribute("stroke")).toBe("none");
    expect(svg.getAttribute("width")).toBe("24");
  });
});
