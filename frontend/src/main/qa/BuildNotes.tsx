import { MarkdownView } from "../MarkdownView";

// A build's notes in the QA list: a short scrolling box.
export function BuildNotes({ markdown }: { markdown: string }) {
  return (
    <div className="tv-qa-notes">
      <MarkdownView markdown={markdown} />
    </div>
  );
}
