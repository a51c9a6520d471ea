// The patch notes' small markdown subset, parsed into plain data; drawing it is the renderer's
// job, so nothing here ever becomes HTML.

export interface Segment {
  text: string;
  bold?: boolean;
  italic?: boolean;
  href?: string;
}

export type Block =
  | { type: "h2"; text: string }
  | { type: "h3"; text: string }
  | { type: "p"; segments: Segment[] }
  | { type: "ul"; items: Segment[][] }
  | { type: "img"; alt: string; src: string }
  | { type: "callout"; title: string; lines: Segment[][] };

// The next place of one character at or after a position. The scans below ask with positions
// that never go back, so each cursor walks its line once: a line costs linear time whatever it
// holds (a pattern retried at every position costs the square of a line of "[" or "*").
class NextOf {
  private from = 0;
  private at = -1; // the line's length when the character does not come again

  constructor(
    private readonly line: string,
    private readonly char: string,
  ) {}

  // The place, or -1 when the character does not come again.
  find(from: number): number {
    if (from < this.from || from > this.at) {
      const at = this.line.indexOf(this.char, from);
      this.at = at < 0 ? this.line.length : at;
    }
    this.from = from;
    return this.at < this.line.length ? this.at : -1;
  }
}

// Each form can only close at the first closer after its opener (no closer may sit inside), so
// one look-up per form decides whether it matches here; nothing is retried.
interface Cursors {
  star: NextOf;
  bracket: NextOf;
  paren: NextOf;
}

function matchAt(line: string, i: number, c: Cursors): { seg: Segment; end: number } | null {
  if (line[i] === "*") {
    // bold: "**", text without a star, "**"; italic cannot start here, its text would begin with a star
    if (line[i + 1] === "*") {
      const close = c.star.find(i + 2);
      if (close > i + 2 && line[close + 1] === "*") return { seg: { text: line.slice(i + 2, close), bold: true }, end: close + 2 };
      return null;
    }
    // italic: "*", text without a star, "*"
    const close = c.star.find(i + 1);
    if (close > i + 1) return { seg: { text: line.slice(i + 1, close), italic: true }, end: close + 1 };
    return null;
  }
  if (line[i] === "[") {
    // link: "[", text without "]", "](", target without ")", ")"
    const bracket = c.bracket.find(i + 1);
    if (bracket <= i + 1 || line[bracket + 1] !== "(") return null;
    const paren = c.paren.find(bracket + 2);
    if (paren <= bracket + 2) return null;
    return { seg: { text: line.slice(i + 1, bracket), href: line.slice(bracket + 2, paren) }, end: paren + 1 };
  }
  return null;
}

// One line into segments, left to right, matches never overlapping; no escaping, no nesting.
// At each position bold is tried first, then italic, then link.
export function parseInline(line: string): Segment[] {
  const out: Segment[] = [];
  const cursors: Cursors = { star: new NextOf(line, "*"), bracket: new NextOf(line, "]"), paren: new NextOf(line, ")") };
  let plainFrom = 0;
  let i = 0;
  while (i < line.length) {
    const found = matchAt(line, i, cursors);
    if (!found) {
      i += 1;
      continue;
    }
    if (i > plainFrom) out.push({ text: line.slice(plainFrom, i) });
    out.push(found.seg);
    i = found.end;
    plainFrom = i;
  }
  if (line.length > plainFrom) out.push({ text: line.slice(plainFrom) });
  return out;
}

// The first "![" alt "](" src ")" anywhere in the line, alt without "]" and src without ")",
// found in one pass like the inline forms.
function findImage(line: string): { alt: string; src: string } | null {
  const bracket = new NextOf(line, "]");
  const paren = new NextOf(line, ")");
  for (let i = line.indexOf("!["); i >= 0; i = line.indexOf("![", i + 1)) {
    const close = bracket.find(i + 2);
    if (close < 0) return null;
    if (line[close + 1] !== "(") continue;
    const end = paren.find(close + 2);
    if (end < 0) return null;
    return { alt: line.slice(i + 2, close), src: line.slice(close + 2, end) };
  }
  return null;
}

const listItem = /^\s*[-*]\s+(.*)$/;

// The text into blocks, one line at a time; lines are never joined.
export function parseMarkdown(text: string): Block[] {
  const blocks: Block[] = [];
  let list: Extract<Block, { type: "ul" }> | null = null;
  let callout: Extract<Block, { type: "callout" }> | null = null;
  for (const raw of text.replace(/\r\n/g, "\n").split("\n")) {
    // trimEnd drops the same white space as /\s+$/ would, without retrying it at every blank.
    const line = raw.trimEnd();
    if (line === "") {
      list = null;
      callout = null;
      continue;
    }
    if (line.startsWith(">")) {
      const content = line.slice(1).replace(/^\s/, "");
      if (callout) callout.lines.push(parseInline(content));
      else {
        callout = { type: "callout", title: content.replace(/\*\*/g, ""), lines: [] };
        blocks.push(callout);
      }
      continue;
    }
    const item = listItem.exec(line);
    if (item) {
      if (!list) {
        list = { type: "ul", items: [] };
        blocks.push(list);
      }
      list.items.push(parseInline(item[1]));
      continue;
    }
    list = null;
    callout = null;
    if (line.startsWith("### ")) blocks.push({ type: "h3", text: line.slice(4) });
    else if (line.startsWith("## ") || line.startsWith("# ")) blocks.push({ type: "h2", text: line.replace(/^#+\s/, "") });
    else if (line.startsWith("![")) {
      const m = findImage(line);
      blocks.push({ type: "img", alt: m ? m.alt : "", src: m ? m.src : "" });
    } else blocks.push({ type: "p", segments: parseInline(line) });
  }
  return blocks;
}

// A title as the eye reads it: without emphasis marks, runs of blanks as one, any case.
const titleKey = (text: string) => text.replace(/[*_]/g, "").replace(/\s+/g, " ").trim().toLowerCase();

// The blocks without a leading heading that repeats `title`: notes often begin with their
// build's title, which the page already shows above them.
export function withoutTitle(blocks: Block[], title: string | null | undefined): Block[] {
  const first = blocks[0];
  if (!title || !first || (first.type !== "h2" && first.type !== "h3")) return blocks;
  return titleKey(first.text) === titleKey(title) && titleKey(title) !== "" ? blocks.slice(1) : blocks;
}

// The most of one build's notes the pages draw: far above any real notes, while a history
// document may hold hundreds of megabytes that no page could lay out.
export const notesShownLimit = 100_000;

// The notes as drawn: the whole text within the limit, else its lines up to the limit (a single
// longer line is cut at the limit, never inside a character pair) and `cut` set.
export function notesShown(text: string): { text: string; cut: boolean } {
  if (text.length <= notesShownLimit) return { text, cut: false };
  let end = text.lastIndexOf("\n", notesShownLimit);
  if (end <= 0) {
    end = notesShownLimit;
    const code = text.charCodeAt(end - 1);
    if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  }
  return { text: text.slice(0, end), cut: true };
}

const plain = (segments: Segment[]) => segments.map((s) => s.text).join("");

// The last document's excerpt: the home page draws on every progress event and clock tick, and
// the newest build's notes stay the same between history answers.
let lastExcerpt: { text: string; excerpt: string } | null = null;

// One plain line of the notes: every paragraph and list item of the part drawn, markers removed,
// joined by spaces. Called by the home page on the page's thread.
export function markdownExcerpt(text: string): string {
  if (lastExcerpt?.text === text) return lastExcerpt.excerpt;
  const parts: string[] = [];
  for (const block of parseMarkdown(notesShown(text).text)) {
    if (block.type === "p") parts.push(plain(block.segments));
    else if (block.type === "ul") for (const item of block.items) parts.push(plain(item));
  }
  lastExcerpt = { text, excerpt: parts.join(" ") };
  return lastExcerpt.excerpt;
}
