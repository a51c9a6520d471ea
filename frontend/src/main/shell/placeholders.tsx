// Stand-ins for the pages that later work fills: each shows what it is and offers the way back,
// so the shell around them can be used and tested.
export function PagePlaceholder(props: { page: "updates" | "settings"; title: string; detail?: string; onBack: () => void }) {
  return (
    <section className="tv-placeholder-page" data-page={props.page}>
      <div className="tv-placeholder-title tv-display">{props.title}</div>
      {props.detail && <div className="tv-placeholder-line">{props.detail}</div>}
      <div className="tv-placeholder-btns">
        <button type="button" className="tv-btn" onClick={props.onBack}>
          Back
        </button>
      </div>
    </section>
  );
}
