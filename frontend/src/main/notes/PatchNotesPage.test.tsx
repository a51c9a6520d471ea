// The patch notes page: the list's states, the badges, the article and the chosen index, which a
// shorter answer clamps to its last entry.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { PatchNotesPage, type HistoryEntry } from "./PatchNotesPage";
import { gameView } from "../testing/fakeIpc";
import type { GameView } from "../types";

afterEach(cleanup);

const game = gameView("city") as unknown as GameView; // installed b-0412
const entry = (n: number, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  buildId: `b-${n}`,
  version: `1.${n}.0`,
  title: `Build ${n}`,
  required: false,
  date: `2026-12-0${n}T10:00:00Z`,
  markdown: `Notes of ${n}`,
  ...extra,
});
const three = [entry(3), entry(2), entry(1)];

const page = (entries: HistoryEntry[] | null, error: string | null = null, onBack = () => {}) => (
  <PatchNotesPage game={game} entries={entries} error={error} onBack={onBack} />
);
const items = () => Array.from(document.querySelectorAll(".tv-updates-item"));
const current = () => document.querySelector(".tv-updates-item[aria-current=true]");
const heading = () => document.querySelector(".tv-article h1")?.textContent ?? null;
const notes = () => Array.from(document.querySelectorAll(".tv-updates-note")).map((e) => [e.textContent, (e as HTMLElement).style.color]);

describe("PatchNotesPage", () => {
  it.each([
    ["before the first answer: an empty column and no article", null, null, [], null],
    ["an empty answer", [], null, [["No patch notes yet.", ""]], null],
    ["a first load that failed", [], "Couldn’t reach the server", [["No patch notes yet.", ""], ["Couldn’t reach the server", "rgb(255, 123, 110)"]], null],
    ["entries: the newest is chosen", three, null, [], "Build 3"],
  ])("%s", (_, entries, error, expectedNotes, expectedHeading) => {
    render(page(entries, error));
    expect(items()).toHaveLength(entries?.length ?? 0);
    expect(notes()).toEqual(expectedNotes);
    expect(heading()).toBe(expectedHeading);
    expect(document.querySelector(".tv-updates-list")!.children).toHaveLength((entries?.length ?? 0) + expectedNotes.length);
  });

  it("a click chooses an entry; an answer with fewer entries shows its last one", () => {
    const { rerender } = render(page(three));
    fireEvent.click(items()[2]);
    expect([heading(), current()!.textContent]).toEqual(["Build 1", "1.1.0Dec 1, 2026Build 1"]);
    expect(items()[2].className).toBe("tv-updates-item sel");
    rerender(page([entry(9)]));
    expect([heading(), current()!.textContent]).toEqual(["Build 9", "1.9.0Dec 9, 2026Build 9"]);
    expect(items()[0].className).toBe("tv-updates-item sel");
    rerender(page([]));
    expect([heading(), current()]).toEqual([null, null]);
  });

  it("an installed, required build shows both badges, with a check only in the list", () => {
    render(page([entry(5, { buildId: "b-0412", required: true }), entry(4)]));
    const badges = (root: Element) => Array.from(root.querySelectorAll(".tv-badge")).map((b) => [b.className, b.textContent, !!b.querySelector("svg")]);
    expect(badges(items()[0])).toEqual([
      ["tv-badge required", "Required", false],
      ["tv-badge installed", "Installed", true],
    ]);
    expect(badges(items()[1])).toEqual([]);
    expect(badges(document.querySelector(".tv-article-meta")!)).toEqual([
      ["tv-badge required", "Required", false],
      ["tv-badge installed", "Installed", false],
    ]);
  });

  it("the article: version and date, the title, then the notes or their absence", () => {
    const { rerender } = render(page([entry(2, { markdown: "## Snow\n- Roofs" })]));
    expect(document.querySelector(".tv-article-meta")!.textContent).toBe("Version 1.2.0 · Dec 2, 2026");
    expect(document.querySelector(".tv-article .tv-md h2")!.textContent).toBe("Snow");
    rerender(page([entry(2, { markdown: "" })]));
    expect(document.querySelector(".tv-article .tv-md")).toBeNull();
    expect(document.querySelector(".tv-article")!.textContent).toContain("No details for this version.");
  });

  it.each([
    ["notes that start with the title show it once", "## The castle\n- A new level", "The castle", ["A new level"]],
    ["the same title in other case, emphasis or blanks", "### **The  Castle**\n- A new level", "The castle", ["A new level"]],
    ["another first heading stays", "## Snow\n- Roofs", "The castle", ["Snow", "Roofs"]],
    ["the title further down stays", "Intro\n## The castle", "The castle", ["Intro", "The castle"]],
    ["a heading under an empty title stays", "## The castle", "", ["The castle"]],
  ])("%s", (_, markdown, title, shown) => {
    render(page([entry(2, { markdown, title })]));
    expect(heading()).toBe(title);
    const md = document.querySelector(".tv-article .tv-md")!;
    expect(Array.from(md.querySelectorAll("h2, h3, p, li")).map((e) => e.textContent)).toEqual(shown);
  });

  it("the header: Overview goes back, Patch notes is chosen, the version line at the right", () => {
    const onBack = vi.fn();
    render(page(three, null, onBack));
    expect(screen.getByRole("tab", { name: "Patch notes" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("tab", { name: "Overview" }));
    expect(onBack).toHaveBeenCalledTimes(1);
    expect(document.querySelector(".tv-page-head .tv-version")!.textContent).toBe("Installed 1.4.2 · Up to date");
  });
});
