// A build's notes in the QA list: a short scrolling box.
export function BuildNotes({ markdown }: { markdown: string }) {
  return (
    <div className="tv-qa-notes">
      <div className="tv-md" style={{ whiteSpace: "pre-wrap" }}>
        {markdown}
      </div>
    </div>
  );
}
