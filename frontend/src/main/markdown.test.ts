// The notes' markdown subset: blocks, inline forms and the one-line excerpt.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { spawn } from "node:child_process";
import ts from "typescript";
import { describe, expect, it, vi } from "vitest";
import { markdownExcerpt, notesShown, notesShownLimit, parseInline, parseMarkdown, type Segment } from "./markdown";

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
    ["a link needs an address and a text", "[a]() []() [b](c)", [{ text: "[a]() []() " }, { text: "b", href: "c" }]],
    ["empty", "", []],
  ];
  it.each(cases)("%s", (_, line, segments) => expect(parseInline(line)).toEqual(segments));
});

it("markdownExcerpt keeps paragraphs and list items as plain text", () => {
  expect(markdownExcerpt("## Title\nA paragraph.\n- a **bold** item\n> callout\n![x](y)")).toBe("A paragraph. a bold item");
});

// The home page asks for the excerpt on every draw (each progress event, each clock tick): the
// same document is parsed once. Parsing reads each line through trimEnd, which is counted here.
it("the excerpt of one document is worked out once however often it is asked for", () => {
  const notes = "Memo line one.\n- memo item\n- memo item two";
  const ours = new Set(notes.split("\n"));
  const trims = vi.spyOn(String.prototype, "trimEnd");
  const parsedLines = () => trims.mock.contexts.filter((line) => ours.has(String(line))).length;
  try {
    const excerpt = markdownExcerpt(notes);
    expect(parsedLines()).toBe(3);
    for (let i = 0; i < 5; i++) expect(markdownExcerpt(notes)).toBe(excerpt);
    expect(parsedLines()).toBe(3);
    markdownExcerpt("Other notes.");
    markdownExcerpt(notes);
    expect(parsedLines()).toBe(6);
  } finally {
    trims.mockRestore();
  }
});

describe("notesShown keeps the notes within the limit", () => {
  const lines = ("a line of notes\n").repeat(notesShownLimit / 8);
  const cases: [string, string, string, boolean][] = [
    ["short notes stay whole", "one\ntwo", "one\ntwo", false],
    ["at the limit they stay whole", "x".repeat(notesShownLimit), "x".repeat(notesShownLimit), false],
    ["longer ones end after the last whole line", lines, lines.slice(0, lines.lastIndexOf("\n", notesShownLimit)), true],
    ["one long line is cut at the limit", "y".repeat(notesShownLimit + 1), "y".repeat(notesShownLimit), true],
    ["never between the halves of a character", "y".repeat(notesShownLimit - 1) + "😀", "y".repeat(notesShownLimit - 1), true],
  ];
  it.each(cases)("%s", (_, text, shown, cut) => expect(notesShown(text)).toEqual({ text: shown, cut }));
});

it("the excerpt is taken from the part drawn, the same text twice giving the same line", () => {
  const notes = "First paragraph.\n" + "- item\n".repeat(notesShownLimit) + "Never drawn.";
  const excerpt = markdownExcerpt(notes);
  expect(excerpt.startsWith("First paragraph. item item")).toBe(true);
  expect(excerpt).not.toContain("Never drawn.");
  expect(markdownExcerpt(notes)).toBe(excerpt);
  expect(markdownExcerpt("Other notes.")).toBe("Other notes.");
});

// The forms as patterns, tried at every position: the rule the scan must keep, on lines short
// enough for the patterns' cost not to matter.
function inlineByPatterns(line: string): Segment[] {
  const forms: [RegExp, (m: RegExpExecArray) => Segment][] = [
    [/\*\*([^*]+)\*\*/y, (m) => ({ text: m[1], bold: true })],
    [/\*([^*]+)\*/y, (m) => ({ text: m[1], italic: true })],
    [/\[([^\]]+)\]\(([^)]+)\)/y, (m) => ({ text: m[1], href: m[2] })],
  ];
  const out: Segment[] = [];
  let plainFrom = 0;
  let i = 0;
  while (i < line.length) {
    let found: [Segment, number] | null = null;
    for (const [re, make] of forms) {
      re.lastIndex = i;
      const m = re.exec(line);
      if (m) {
        found = [make(m), i + m[0].length];
        break;
      }
    }
    if (!found) {
      i += 1;
      continue;
    }
    if (i > plainFrom) out.push({ text: line.slice(plainFrom, i) });
    out.push(found[0]);
    i = found[1];
    plainFrom = i;
  }
  if (line.length > plainFrom) out.push({ text: line.slice(plainFrom) });
  return out;
}

it("the inline scan gives what the patterns give, on every line of a seeded random sample", () => {
  let seed = 42;
  const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 1);
  const alphabet = "*[]()!a ";
  const differing: string[] = [];
  for (let n = 0; n < 4000; n++) {
    let line = "";
    for (let k = next() % 14; k > 0; k--) line += alphabet[next() % alphabet.length];
    if (JSON.stringify(parseInline(line)) !== JSON.stringify(inlineByPatterns(line))) differing.push(line);
    const image = /!\[([^\]]*)\]\(([^)]*)\)/.exec("![" + line);
    const block = { type: "img", alt: image?.[1] ?? "", src: image?.[2] ?? "" };
    if (JSON.stringify(parseMarkdown("![" + line)[0]) !== JSON.stringify(block)) differing.push("![" + line);
  }
  expect(differing).toEqual([]);
});

// A line of one opener repeated, at 64 KB and at 1 MB: the parse grows with the text, not with
// its square (a pattern retried at each position took seconds at 20 KB). Each size is parsed in
// a child process that measures its own processor time, which other work on a busy machine does
// not inflate as it does the clock; the child is killed once a size runs far past what linear
// growth allows (a synchronous parse cannot be stopped from its own thread), so a quadratic
// parse fails within seconds instead of running for hours.
describe("a megabyte of one opener parses in linear time", () => {
  const openers: [string, (n: number) => string][] = [
    ["[", (n) => "[".repeat(n)],
    ["*", (n) => "*".repeat(n)],
    ["** with text", (n) => "**a".repeat(n / 3)],
    ["![ on an image line", (n) => "![".repeat(n / 2)],
    ["[text]( without a close", (n) => "[a](".repeat(n / 4)],
    ["[text] without a target", (n) => "[a]".repeat(n / 3)],
    ["*text without a close", (n) => "a *b".repeat(n / 4)],
    ["blanks before a word", (n) => " ".repeat(n) + "x"],
    ["a list item of blanks", (n) => "-" + " ".repeat(n) + "x"],
    ["a callout line", (n) => "> " + "*[".repeat(n / 2)],
  ];
  // Sixteen times the text: linear work takes about 16 times as much processor time, the square
  // 256 times. The bound leaves a factor of four either way; the floor keeps the clock's
  // granularity on very short runs from counting.
  const bound = (ms: number) => 64 * Math.max(ms, 10);
  // How long, by the clock, the child may take for a size before it is stopped: far above any
  // linear parse on a busy machine, far below a quadratic parse of a megabyte (hours).
  const slack = 30_000;
  it.each(openers)("%s", async (_, make) => {
    const [warm, small, large] = await parseTimes(make, [4096, 64 * 1024, 1024 * 1024], bound, slack);
    expect(small).toBeLessThan(bound(warm));
    expect(large).toBeLessThan(bound(small));
  }, 60_000);
});

// The best of two parses of make(n) for each size in turn, in processor milliseconds, in a child
// process. The child is killed, failing the test, once a size has run `slack` ms by the clock
// (linear work takes milliseconds); a size whose processor time is `bound` of the size before
// fails the test, and no larger size is tried after it.
async function parseTimes(make: (n: number) => string, sizes: number[], bound: (ms: number) => number, slack: number): Promise<number[]> {
  const source = readFileSync(join(__dirname, "markdown.ts"), "utf8");
  const code = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 } }).outputText;
  const script = `
    const job = JSON.parse(require("node:fs").readFileSync(0, "utf8"));
    const markdown = {};
    new Function("exports", job.code)(markdown);
    const make = eval(job.make);
    for (const n of job.sizes) {
      const text = make(n);
      let best = Infinity;
      for (let round = 0; round < 2; round++) {
        const start = process.cpuUsage();
        markdown.parseMarkdown(text);
        const used = process.cpuUsage(start);
        best = Math.min(best, (used.user + used.system) / 1000);
      }
      process.stdout.write(best + "\\n");
    }`;
  // The child's processor time is capped too, so it ends by itself should this process go first.
  const child = spawn("sh", ["-c", 'ulimit -t 120 && exec "$0" -e "$1"', process.execPath, script], { stdio: ["pipe", "pipe", "inherit"] });
  child.stdin.end(JSON.stringify({ code, make: make.toString(), sizes }));
  const times: number[] = [];
  try {
    return await new Promise<number[]>((resolve, reject) => {
      let timer: ReturnType<typeof setTimeout> | undefined;
      let pending = "";
      const arm = () => {
        const n = sizes[times.length];
        const limit = slack;
        timer = setTimeout(
          () => reject(new Error(`parsing ${n} characters ran past ${Math.round(limit)} ms after ${sizes[times.length - 1]} took ${Math.round(times.at(-1) ?? 0)} ms of processor time: the parse grows faster than the text`)),
          limit,
        );
      };
      child.stdout.on("data", (data: Buffer) => {
        pending += data.toString();
        for (let end = pending.indexOf("\n"); end >= 0; end = pending.indexOf("\n")) {
          clearTimeout(timer);
          times.push(Number(pending.slice(0, end)));
          pending = pending.slice(end + 1);
          const [before, now] = times.slice(-2);
          if (times.length > 1 && now >= bound(before)) {
            return reject(new Error(`parsing ${sizes[times.length - 1]} characters took ${Math.round(now)} ms of processor time after ${sizes[times.length - 2]} took ${Math.round(before)} ms: the parse grows faster than the text`));
          }
          if (times.length === sizes.length) return resolve(times);
          arm();
        }
      });
      child.on("exit", (code, signal) => {
        clearTimeout(timer);
        if (times.length < sizes.length) reject(new Error(`the parsing process ended early (${signal ?? code})`));
      });
      arm();
    });
  } finally {
    child.kill("SIGKILL");
  }
}
