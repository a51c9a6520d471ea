import { Icon } from "../Icon";
import { buildName, estimateLine, shortDateTime, type BuildRow, type EstimateEntry } from "./qaModel";
import { BuildNotes } from "./BuildNotes";

export interface BuildRowItemProps {
  row: BuildRow;
  chosen: boolean;
  open: boolean;
  estimate: EstimateEntry | undefined;
  busy: boolean;
  blocked: string | null;
  onToggle: () => void;
  onSwitch: () => void;
}

// One build of the QA list: its head opens and closes it; the open body shows what switching
// costs, the switch button (or that this PC is on it) and the build's notes.
export function BuildRowItem(props: BuildRowItemProps) {
  const { row, chosen, open } = props;
  return (
    <div className={`tv-qa-row${chosen ? " chosen" : ""}${open ? " open" : ""}`} data-build={row.buildId}>
      <button type="button" className="tv-qa-row-head" aria-expanded={open} onClick={props.onToggle}>
        <i className="tv-qa-dot" />
        <span className="tv-qa-text">
          <b>{buildName(row)}</b>
          <span>
            {row.version} · {shortDateTime(row.date)}
          </span>
        </span>
        <span className="tv-qa-tags">
          {row.newest && <em className={chosen ? undefined : "new"}>Newest</em>}
          {row.installed && <em className="ok">Installed</em>}
        </span>
        <Icon name="chevronDown" size={16} className="tv-qa-chev" />
      </button>
      {open && (
        <div className="tv-qa-row-body">
          <div className="tv-qa-size">{estimateLine(props.estimate)}</div>
          {chosen && row.installed ? (
            <div className="tv-qa-here">
              <Icon name="check" size={15} stroke={2.5} /> This PC is on it
            </div>
          ) : (
            <div className="tv-qa-actions">
              <button type="button" className="tv-btn accent" disabled={props.busy || !!props.blocked} onClick={props.onSwitch}>
                {chosen ? "Download it now" : "Switch to this build"}
              </button>
            </div>
          )}
          {!(chosen && row.installed) && props.blocked && <div className="tv-qa-why">{props.blocked}</div>}
          {row.markdown && row.markdown.trim() !== "" ? (
            <BuildNotes markdown={row.markdown} title={buildName(row)} />
          ) : (
            <div className="tv-qa-empty">No notes for this build yet.</div>
          )}
        </div>
      )}
    </div>
  );
}
