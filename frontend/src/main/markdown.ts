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

// Tried in this order at each position: bold, italic, link.
const forms: { re: RegExp; make: (m: RegExpExecArray) => Segment }[] = [
  { re: /\*\*([^*]+)\*\*/y, make: (m) => ({ text: m[1], bold: true }) },
  { re: /\*([^*]+)\*/y, make: (m) => ({ text: m[1], italic: true }) },
  { re: /\[([^\]]+)\]\(([^)]+)\)/y, make: (m) => ({ text: m[1], href: m[2] }) },
];

// One line into segments, left to right, matches never overlapping; no escaping, no nesting.
export function parseInline(line: string): Segment[] {
  const out: Segment[] = [];
  let plainFrom = 0;
  let i = 0;
  while (i < line.length) {
    let found: { seg: Segment; end: number } | null = null;
    for (const form of forms) {
      form.re.lastIndex = i;
      const m = form.re.exec(line);
      if (m) {
        found = { seg: form.make(m), end: i + m[0].length };
        break;
      }
    }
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

const listItem = /^\s*[-*]\s+(.*)$/;
const image = /!\[([^\]]*)\]\(([^)]*)\)/;

// The text into blocks, one line at a time; lines are never joined.
export function parseMarkdown(text: string): Block[] {
  const blocks: Block[] = [];
  let list: Extract<Block, { type: "ul" }> | null = null;
  let callout: Extract<Block, { type: "callout" }> | null = null;
  for (const raw of text.replace(/\r\n/g, "\n").split("\n")) {
    const line = raw.replace(/\s+$/, "");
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
      const m = image.exec(line);
      blocks.push({ type: "img", alt: m ? m[1] : "", src: m ? m[2] : "" });
    } else blocks.push({ type: "p", segments: parseInline(line) });
  }
  return blocks;
}

const plain = (segments: Segment[]) => segments.map((s) => s.text).join("");

// One plain line of the notes: every paragraph and list item, markers removed, joined by spaces.
export function markdownExcerpt(text: string): string {
  const parts: string[] = [];
  for (const block of parseMarkdown(text)) {
    if (block.type === "p") parts.push(plain(block.segments));
    else if (block.type === "ul") for (const item of block.items) parts.push(plain(item));
  }
  return parts.join(" ");
}
