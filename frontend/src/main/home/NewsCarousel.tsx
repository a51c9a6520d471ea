import { useEffect, useState } from "react";
import { formatDate } from "../../rail";
import { artStyle } from "../artStyle";
import { usePlayerUse } from "../effects/playerUse";
import { Icon } from "../Icon";

export interface NewsItem {
  id?: string;
  title?: string;
  date?: string;
  tag?: string | null;
  imageUrl?: string | null;
  url?: string | null;
}

export const newsRotateMs = 7_000;

// Backgrounds of items without an image, by position modulo 4.
export const newsFallbacks = [
  "radial-gradient(80% 90% at 80% 10%, #FFE2A8 0%, rgba(255,226,168,0) 60%), linear-gradient(150deg, #FF9E6E 0%, #E0567E 55%, #5B2F7A 100%)",
  "radial-gradient(70% 80% at 20% 20%, #C8F5E4 0%, rgba(200,245,228,0) 60%), linear-gradient(150deg, #5DDDA8 0%, #2F9FB8 55%, #1F3F74 100%)",
  "radial-gradient(70% 80% at 75% 25%, #FFF1B8 0%, rgba(255,241,184,0) 60%), linear-gradient(150deg, #FFC940 0%, #F08A4B 55%, #8A3B5E 100%)",
  "radial-gradient(70% 80% at 30% 15%, #D9E9FF 0%, rgba(217,233,255,0) 60%), linear-gradient(150deg, #7CC6FF 0%, #7B6CF2 55%, #3A2A74 100%)",
];

// The carousel's index: advances every 7 s with two or more items, skipping ticks while the
// document is hidden, standing `still` while hovered or while the window is left alone. The
// timer restarts when the pointer enters or leaves, when the window is used again and when the
// count changes, never on a manual choice.
export function useNewsIndex(count: number, still: boolean): [number, (i: number) => void] {
  const [index, setIndex] = useState(0);
  useEffect(() => {
    if (count < 2 || still) return;
    const timer = setInterval(() => {
      if (document.visibilityState === "hidden") return;
      setIndex((i) => (i + 1) % count);
    }, newsRotateMs);
    return () => clearInterval(timer);
  }, [count, still]);
  useEffect(() => setIndex((i) => Math.min(i, Math.max(0, count - 1))), [count]);
  const shown = count === 0 ? 0 : Math.min(index, count - 1);
  return [shown, setIndex];
}

export interface NewsCarouselProps {
  items: NewsItem[];
  onOpen: (url: string) => void;
}

// The news card. Every text is the server's, drawn as text; images only as backgrounds.
export function NewsCarousel({ items, onOpen }: NewsCarouselProps) {
  const [hover, setHover] = useState(false);
  // Left alone, the window draws no fading cards either; the first input starts the 7 s again.
  const inUse = usePlayerUse();
  const [index, setIndex] = useNewsIndex(items.length, hover || !inUse);
  if (items.length === 0) return null;
  const item = items[index];
  const many = items.length > 1;
  return (
    <section className="tv-news" onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)} aria-label="News">
      {items.map((it, i) => (
        <div
          key={i}
          className="tv-news-layer"
          style={{ ...(artStyle(it.imageUrl) ?? { background: newsFallbacks[i % 4] }), opacity: i === index ? 1 : 0 }}
        />
      ))}
      <button type="button" className="tv-news-open" aria-label="Open news in browser" onClick={() => item.url && onOpen(item.url)}>
        <span className="tv-news-meta">
          {item.tag && <span className="tv-news-tag">{item.tag}</span>}
          <span className="tv-news-date">{formatDate(item.date)}</span>
        </span>
        <span className="tv-news-title">{item.title}</span>
      </button>
      {many && (
        <>
          <div className="tv-news-nav">
            <button type="button" title="Previous" aria-label="Previous" onClick={() => setIndex((index - 1 + items.length) % items.length)}>
              <Icon name="chevronLeft" size={16} />
            </button>
            <button type="button" title="Next" aria-label="Next" onClick={() => setIndex((index + 1) % items.length)}>
              <Icon name="chevronRight" size={16} />
            </button>
          </div>
          <div className="tv-news-dots">
            {items.map((it, i) => (
              <button
                type="button"
                key={i}
                aria-label={it.title ?? ""}
                aria-current={i === index ? "true" : undefined}
                onClick={() => setIndex(i)}
                style={{ width: i === index ? 18 : 6, background: i === index ? "#FBF6EE" : "rgba(255,255,255,0.35)" }}
              />
            ))}
          </div>
        </>
      )}
    </section>
  );
}
