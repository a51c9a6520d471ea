// The notes renderer: one element per block kind, server text only ever as text, web links and
// images only for http(s) addresses.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MarkdownView } from "./MarkdownView";
import { notesShownLimit } from "./markdown";
import { installFakeIpc, type FakeIpc } from "./testing/fakeIpc";

let ipc: FakeIpc;

beforeEach(() => {
  ipc = installFakeIpc({ open_url: () => Promise.reject("no opener here") });
});
afterEach(() => {
  cleanup();
  ipc.remove();
});

const view = (markdown: string) => render(<MarkdownView markdown={markdown} />).container.querySelector(".tv-md")!;
const tags = (root: Element) => Array.from(root.children).map((e) => e.tagName.toLowerCase() + (e.getAttribute("role") ? `[${e.getAttribute("role")}]` : ""));

describe("MarkdownView blocks", () => {
  it.each([
    ["## Snow", ["h2"], "Snow"],
    ["### Fixes", ["h3"], "Fixes"],
    ["Plain words", ["p"], "Plain words"],
    ["- one\n* two", ["ul"], "onetwo"],
    ["![Roofs](https://cdn.example/roofs.png)", ["figure"], "Roofs"],
    ["> **Heads up**\n> Save first", ["div[note]"], "Heads upSave first"],
    ["#### Four\n ## indented", ["p", "p"], "#### Four ## indented"],
    ["Para\n- item\n\n> Note\n- under", ["p", "ul", "div[note]", "ul"], "ParaitemNoteunder"],
  ])("%j draws %j", (markdown, expected, text) => {
    const root = view(markdown);
    expect(tags(root)).toEqual(expected);
    expect(root.textContent).toBe(text);
  });

  it("a list has one item per entry; segments become strong, em and anchors", () => {
    const root = view("- **Bold** plain *it* [site](https://tarvo.example)\n- second");
    const items = root.querySelectorAll("li");
    expect(items).toHaveLength(2);
    expect(Array.from(items[0].childNodes).map((n) => n.nodeName)).toEqual(["STRONG", "#text", "EM", "#text", "A"]);
    expect(items[0].querySelector("strong")!.textContent).toBe("Bold");
    expect(items[0].querySelector("em")!.textContent).toBe("it");
  });

  it("server text stays text: markup in the notes is never parsed as HTML", () => {
    const root = view('## <img src=x onerror="alert(1)">\n<b>bold</b> & <script>x</script>');
    expect(root.querySelector("img, b, script")).toBeNull();
    expect(root.querySelector("h2")!.textContent).toBe('<img src=x onerror="alert(1)">');
    expect(root.querySelector("p")!.textContent).toBe("<b>bold</b> & <script>x</script>");
  });

  it("a callout is a note box: amber 20 px triangle, title without stars, one line each", () => {
    const root = view("> **Heads **up**\n> First *line*\n> Second");
    const note = screen.getByRole("note");
    expect(note.className).toBe("tv-callout");
    const icon = note.querySelector("svg")!;
    expect([icon.getAttribute("width"), icon.getAttribute("stroke")]).toEqual(["20", "#F5A95B"]);
    const [title, ...lines] = Array.from(note.querySelector(".tv-callout-text")!.children) as HTMLElement[];
    expect(title.textContent).toBe("Heads up");
    expect([title.style.fontSize, title.style.fontWeight, title.style.color]).toEqual(["14px", "700", "rgb(245, 169, 91)"]);
    expect(lines.map((l) => l.textContent)).toEqual(["First line", "Second"]);
    expect([lines[0].style.fontSize, lines[0].style.lineHeight, lines[0].style.color]).toEqual(["14px", "1.5", "rgb(227, 219, 232)"]);
    expect(lines[0].querySelector("em")!.textContent).toBe("line");
    expect(root.children).toHaveLength(1);
  });
});

it("notes beyond the limit are drawn up to it and end in an ellipsis", () => {
  const line = "- " + "x".repeat(97) + "\n";
  const root = view(line.repeat(notesShownLimit / 50) + "Last line");
  expect(root.querySelectorAll("li")).toHaveLength(notesShownLimit / line.length);
  expect(root.lastElementChild!.textContent).toBe("…");
  expect(root.textContent).not.toContain("Last line");
});

describe("MarkdownView links", () => {
  it.each([
    ["https://tarvo.example/notes", true],
    ["http://tarvo.example/notes", true],
    ["file:///etc/passwd", false],
    ["HTTPS://tarvo.example", false],
    ["javascript:alert(1)", false],
    ["mailto:team@tarvo.example", false],
    ["/relative/path", false],
  ])("a link to %s has no address and sends open_url: %s", async (target, sends) => {
    view(`Read [more](${target}) here`);
    const link = screen.getByText("more");
    expect(link.tagName).toBe("A");
    expect(link.hasAttribute("href")).toBe(false);
    // The opener's failure shows nothing and throws nowhere.
    await act(async () => void fireEvent.click(link));
    expect(ipc.calls).toEqual(sends ? [["open_url", { url: target }]] : []);
  });
});

describe("MarkdownView images", () => {
  it.each([
    ["![Night market](https://cdn.example/m.png)", "img", "Night market", "Night market"],
    ["![Night market](http://127.0.0.1:9/m.png)", "img", "Night market", "Night market"],
    ["![Local](file:///home/p/m.png)", "placeholder", "Local", "Local"],
    ["![No scheme](m.png)", "placeholder", "No scheme", "No scheme"],
    ["![](https://cdn.example/m.png)", "img", "", null],
    ["![broken(https://cdn.example/m.png)", "placeholder", null, null],
  ])("%s gives an %s named %j with caption %j", (markdown, kind, name, caption) => {
    const figure = view(markdown).querySelector("figure")!;
    const img = figure.querySelector("img");
    const art = figure.querySelector("[role=img]") as HTMLElement | null;
    if (kind === "img") {
      expect(art).toBeNull();
      expect(img!.getAttribute("src")).toBe(/\((.*)\)/.exec(markdown)![1]);
      expect(img!.getAttribute("alt")).toBe(name);
    } else {
      expect(img).toBeNull();
      expect(art!.getAttribute("aria-label")).toBe(name);
      expect(art!.style.background).toContain("var(--tv-art)");
    }
    expect(figure.querySelector("figcaption")?.textContent ?? null).toBe(caption);
  });
});
