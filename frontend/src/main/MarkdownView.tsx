import { useMemo } from "react";
import { Icon } from "./Icon";
import { notesShown, parseMarkdown, withoutTitle, type Block, type Segment } from "./markdown";
import { openWebLink } from "./openWebLink";

export interface MarkdownViewProps {
  markdown: string;
  // The kinds of block drawn; all when absent. The home page's short note draws only its text
  // and lists.
  only?: readonly Block["type"][];
  // The title shown above the notes: a first heading that repeats it is left out.
  title?: string | null;
}

const isWebAddress = (url: string) => url.startsWith("http://") || url.startsWith("https://");

// Notes come from the server: every piece becomes a React element or text, never HTML. A link
// has no address of its own (so the web view never navigates) and leaves only through open_url.
function Segments({ segments }: { segments: Segment[] }) {
  return (
    <>
      {segments.map((s, i) => {
        if (s.href !== undefined) {
          const href = s.href;
          return (
            <a key={i} onClick={() => openWebLink(href)}>
              {s.text}
            </a>
          );
        }
        if (s.bold) return <strong key={i}>{s.text}</strong>;
        if (s.italic) return <em key={i}>{s.text}</em>;
        return s.text;
      })}
    </>
  );
}

// Only web images load; anything else keeps the figure's place with the default art.
function Figure({ alt, src }: { alt: string; src: string }) {
  return (
    <figure>
      {isWebAddress(src) ? (
        <img src={src} alt={alt} />
      ) : (
        <div className="tv-md-art" role="img" aria-label={alt || undefined} style={{ background: "var(--tv-art)" }} />
      )}
      {alt !== "" && <figcaption>{alt}</figcaption>}
    </figure>
  );
}

function Callout({ title, lines }: { title: string; lines: Segment[][] }) {
  return (
    <div className="tv-callout" role="note">
      <Icon name="triangle" size={20} color="#F5A95B" style={{ flex: "none" }} />
      <div className="tv-callout-text">
        <b style={{ fontSize: 14, fontWeight: 700, color: "#F5A95B" }}>{title}</b>
        {lines.map((line, i) => (
          <div key={i} style={{ fontSize: 14, lineHeight: 1.5, color: "#E3DBE8" }}>
            <Segments segments={line} />
          </div>
        ))}
      </div>
    </div>
  );
}

function BlockView({ block }: { block: Block }) {
  switch (block.type) {
    case "h2":
      return <h2>{block.text}</h2>;
    case "h3":
      return <h3>{block.text}</h3>;
    case "p":
      return (
        <p>
          <Segments segments={block.segments} />
        </p>
      );
    case "ul":
      return (
        <ul>
          {block.items.map((item, i) => (
            <li key={i}>
              <Segments segments={item} />
            </li>
          ))}
        </ul>
      );
    case "img":
      return <Figure alt={block.alt} src={block.src} />;
    case "callout":
      return <Callout title={block.title} lines={block.lines} />;
  }
}

// Draws a build's notes (the markdown subset of markdown.ts) inside one `tv-md` container. Used
// by the patch notes page's article, the build tools panel's rows and the home page's "What’s
// new" card; runs on the page's thread. Notes longer than the page can lay out are drawn up to
// the limit and end in an ellipsis. A page that shows the build's title above the notes passes
// it, so notes that start with it do not show it twice.
export function MarkdownView({ markdown, only, title }: MarkdownViewProps) {
  const kinds = only?.join(" ");
  const { blocks, cut } = useMemo(() => {
    const shown = notesShown(markdown);
    const all = withoutTitle(parseMarkdown(shown.text), title);
    const wanted = kinds?.split(" ");
    return { blocks: wanted ? all.filter((b) => wanted.includes(b.type)) : all, cut: shown.cut };
  }, [markdown, kinds, title]);
  return (
    <div className="tv-md">
      {blocks.map((block, i) => (
        <BlockView key={i} block={block} />
      ))}
      {cut && <p className="tv-md-cut">…</p>}
    </div>
  );
}
