// The notes' markdown subset: blocks, inline forms and the one-line excerpt.
import { describe, expect, it } from "vitest";
import { markdownExcerpt, parseInline, parseMarkdown } from "./markdown";

describe("parseMarkdown", () => {
  const cases: [string, string, unknown[]][] = [
    ["four hashes are a paragraph; a heading with a leading blank too", "#### word\n ## two", [
      { type: "p", segments: [{ text: "#### word" }] },
      { type: "p", segments: [{ text: " ## two" }] },
    ]],
    ["headings and CR LF", "# One\r\n## Two\r\n### Three", [
      { type: "h2", text: "One" },
      { type: "h2", text: "Two" },
      { type: "h3", text: "Three" },
    ]],
    ["a callout: bold title without stars, next line added, empty line ends it", "> **Heads up**\n> second *line*\n\n> new", [
      { type: "callout", title: "Heads up", lines: [[{ text: "second " }, { text: "line", italic: true }]] },
      { type: "callout", title: "new", lines: [] },
    ]],
    ["a list after a paragraph, continued by a star item; *word* is italic", "Intro\n- one\n* two\n*word*", [
      { type: "p", segments: [{ text: "Intro" }] },
      { type: "ul", items: [[{ text: "one" }], [{ text: "two" }]] },
      { type: "p", segments: [{ text: "word", italic: true }] },
    ]],
    ["list and callout do not end each other", "> Note\n- item\n> more", [
      { type: "callout", title: "Note", lines: [[{ text: "more" }]] },
      { type: "ul", items: [[{ text: "item" }]] },
    ]],
    ["lines are never joined; trailing blanks go, leading stay", "one  \ntwo", [
      { type: "p", segments: [{ text: "one" }] },
      { type: "p", segments: [{ text: "two" }] },
    ]],
    ["images, well formed and not", "![A map](https://x.example/m.png)\n![broken](nope", [
      { type: "img", alt: "A map", src: "https://x.example/m.png" },
      { type: "img", alt: "", src: "" },
    ]],
  ];
  it.each(cases)("%s", (_, text, blocks) => expect(parseMarkdown(text)).toEqual(blocks));
});

describe("parseInline", () => {
  const cases: [string, string, unknown[]][] = [
    ["bold, plain, italic, plain, link", "**New** pets and *cats* at [the site](https://x.example)", [
      { text: "New", bold: true },
      { text: " pets and " },
      { text: "cats", italic: true },
      { text: " at " },
      { text: "the site", href: "https://x.example" },
    ]],
    ["bold cannot hold a star", "**a*b**", [{ text: "*" }, { text: "a", italic: true }, { text: "b**" }]],
    ["a lone pair of stars is plain", "save ** now", [{ text: "save ** now" }]],
    ["a file link is still a link", "[log](file:///etc/passwd)", [{ text: "log", href: "file:///etc/passwd" }]],
    ["empty", "", []],
  ];
  it.each(cases)("%s", (_, line, segments) => expect(parseInline(line)).toEqual(segments));
});

it("markdownExcerpt keeps paragraphs and list items as plain text", () => {
  expect(markdownExcerpt("## Title\nA paragraph.\n- a **bold** item\n> callout\n![x](y)")).toBe("A paragraph. a bold item");
});
