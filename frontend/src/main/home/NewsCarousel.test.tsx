// The news card's rotation: every 7 s with two or more items, not while hidden, hovered or left
// alone, the timer restarted by hover, by input and by a new count but not by a manual choice.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { NewsCarousel, type NewsItem } from "./NewsCarousel";

const items = (n: number): NewsItem[] => Array.from({ length: n }, (_, i) => ({ id: `n${i}`, title: `News ${i}`, url: `https://x.example/${i}` }));
const shown = () => document.querySelector(".tv-news-title")!.textContent;
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
let hidden = false;

let focused = true;

beforeEach(() => {
  vi.useFakeTimers();
  hidden = false;
  focused = true;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("NewsCarousel", () => {
  it("rotates every 7 s, wrapping, and skips ticks while the document is hidden", () => {
    render(<NewsCarousel items={items(3)} onOpen={() => {}} />);
    expect(shown()).toBe("News 0");
    advance(6_999);
    expect(shown()).toBe("News 0");
    advance(1);
    expect(shown()).toBe("News 1");
    hidden = true;
    advance(7_000);
    expect(shown()).toBe("News 1");
    hidden = false;
    advance(14_000);
    expect(shown()).toBe("News 0");
  });

  it("stands still while hovered; leaving restarts the timer; a manual choice does not", () => {
    const { container } = render(<NewsCarousel items={items(3)} onOpen={() => {}} />);
    const card = container.querySelector(".tv-news")!;
    advance(5_000);
    fireEvent.mouseEnter(card);
    advance(20_000);
    expect(shown()).toBe("News 0");
    fireEvent.mouseLeave(card);
    advance(5_000);
    fireEvent.click(screen.getByRole("button", { name: "News 2" }));
    expect(shown()).toBe("News 2");
    advance(2_000);
    expect(shown()).toBe("News 0");
    fireEvent.click(screen.getByRole("button", { name: "Previous" }));
    expect(shown()).toBe("News 2");
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(shown()).toBe("News 0");
  });

  it("stands still while the window is left alone, and goes on 7 s after the next input", () => {
    render(<NewsCarousel items={items(3)} onOpen={() => {}} />);
    // Seven seconds at a time, three times: the item shown each time.
    const turns = () => [1, 2, 3].map(() => (advance(7_000), shown()));
    advance(56_000); // 8 turns
    expect(shown()).toBe("News 2");
    advance(4_000); // a minute without input
    expect(turns()).toEqual(["News 2", "News 2", "News 2"]);
    act(() => void window.dispatchEvent(new Event("pointermove")));
    expect(turns()).toEqual(["News 0", "News 1", "News 2"]);
    focused = false;
    act(() => void window.dispatchEvent(new Event("blur")));
    expect(turns()).toEqual(["News 2", "News 2", "News 2"]);
  });

  it("one item: no arrows, no dots, no rotation; a shrinking list shows its last item", () => {
    const { rerender } = render(<NewsCarousel items={items(3)} onOpen={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "News 2" }));
    rerender(<NewsCarousel items={items(2)} onOpen={() => {}} />);
    expect(shown()).toBe("News 1");
    rerender(<NewsCarousel items={items(1)} onOpen={() => {}} />);
    expect(shown()).toBe("News 0");
    expect(screen.queryByRole("button", { name: "Next" })).toBeNull();
    expect(document.querySelectorAll(".tv-news-dots button").length).toBe(0);
    advance(21_000);
    expect(shown()).toBe("News 0");
    rerender(<NewsCarousel items={[]} onOpen={() => {}} />);
    expect(document.querySelector(".tv-news")).toBeNull();
  });

  it("the overlay opens the item's link, and none without one", () => {
    const opened: string[] = [];
    const list = [{ title: "A", url: "https://x.example/a", tag: "Event", date: "2026-12-01T10:00:00Z" }, { title: "B", url: "" }];
    render(<NewsCarousel items={list} onOpen={(u) => opened.push(u)} />);
    expect(document.querySelector(".tv-news-tag")!.textContent).toBe("Event");
    expect(document.querySelector(".tv-news-date")!.textContent).toBe("Dec 1, 2026");
    fireEvent.click(screen.getByRole("button", { name: "Open news in browser" }));
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    fireEvent.click(screen.getByRole("button", { name: "Open news in browser" }));
    expect(opened).toEqual(["https://x.example/a"]);
  });
});
