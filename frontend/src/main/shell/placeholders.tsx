// A stand-in for the problem-report dialog until it exists: it shows what it is and offers the
// way out, so the shell around it can be used and tested.
export type ReportStart = { at: "form"; preset?: string } | { at: "list" } | { at: "ticket"; id: string };

export function ReportDialogPlaceholder(props: { start: ReportStart; onClose: () => void }) {
  return (
    <div className="tv-dialog-scrim">
      <div className="tv-dialog" role="dialog" aria-modal="true" aria-label="Report a problem" data-report-at={props.start.at}>
        <div className="tv-dialog-title">Report a problem</div>
        <div className="tv-dialog-btns">
          <button type="button" className="secondary" onClick={props.onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
