import { MarkdownView } from "../MarkdownView";

// A build's notes in the QA list: a short scrolling box, under the row that names the build.
export function BuildNotes({ markdown, title }: { markdown: string; title?: string | null }) {
  return (
    <div className="tv-qa-notes">
      <MarkdownView markdown={markdown} title={title} />
    </div>
  );
}
