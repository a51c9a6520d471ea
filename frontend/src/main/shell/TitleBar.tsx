import type { MouseEvent } from "react";
import { startDragging, type JobSummary } from "../../rail";
import { Icon } from "../Icon";
import appIcon from "../../assets/app-icon.png";

export interface TitleBarProps {
  // The pill and the gear show only while the app is up and no wizard shows.
  controls: boolean;
  job: JobSummary | null;
  // A problem report being made or sent, which outlives its dialog: its word, else null.
  report: string | null;
  settingsOpen: boolean;
  updateReady: boolean;
  // The settings' closeToTray; null while the settings are not known.
  closeToTray: boolean | null;
  onJob: () => void;
  onReport: () => void;
  onSettings: () => void;
  onMinimise: () => void;
  onClose: () => void;
}

// A primary press that starts on an element of the drag region itself (the bar, its left part,
// the brand, the mark, the wordmark), never on a button, moves the window.
function onPress(e: MouseEvent<HTMLElement>) {
  if (e.button !== 0) return;
  const target = e.target as Element;
  if (!target.hasAttribute("data-drag-region") || target.closest("button")) return;
  startDragging().catch(() => {});
}

const winGlyph = (d: string) => (
  <svg width={12} height={12} viewBox="0 0 12 12" fill="none" stroke="currentColor" strokeWidth={1.2} aria-hidden="true">
    <path d={d} />
  </svg>
);

// The window's own title bar, always on top: brand, job pill, report pill, settings gear, window
// buttons.
export function TitleBar(props: TitleBarProps) {
  const { controls, job } = props;
  const percent = job?.percent == null ? null : Math.floor(Math.min(100, Math.max(0, job.percent)));
  const closeTip = props.closeToTray === false ? "Quit" : "Close to tray";
  return (
    <header className="tv-titlebar" data-drag-region onMouseDown={onPress}>
      <div className="tv-titlebar-left" data-drag-region>
        <div className="tv-brand" data-drag-region>
          <img className="tv-mark" src={appIcon} alt="" data-drag-region draggable={false} />
          <span className="tv-wordmark" data-drag-region>
            Tarvo
          </span>
        </div>
        {controls && job && (
          <button type="button" className="tv-jobpill" title={percent === null ? job.word : `${job.word} · ${percent}%`} onClick={props.onJob}>
            <span className="tv-jobpill-word">{job.word}</span>
            {percent !== null && (
              <>
                <span className="tv-minibar">
                  <span style={{ width: `${percent}%`, background: job.color }} />
                </span>
                <span>{percent}%</span>
              </>
            )}
          </button>
        )}
        {controls && props.report && (
          <button type="button" className="tv-jobpill tv-reportpill" title={props.report} onClick={props.onReport}>
            <Icon name="spin" size={12} className="tv-spin" />
            <span className="tv-jobpill-word">{props.report}</span>
          </button>
        )}
      </div>
      <div className="tv-titlebar-right">
        {controls && (
          <button
            type="button"
            className={`tv-tbtn${props.settingsOpen ? " on" : ""}`}
            aria-label="Settings"
            aria-pressed={props.settingsOpen}
            title={props.updateReady ? "Settings · Launcher update ready" : "Settings"}
            onClick={props.onSettings}
          >
            <Icon name="gear" size={18} />
            {props.updateReady && <span className="tv-dot" />}
          </button>
        )}
        <div className="tv-winbtns">
          <button type="button" className="tv-winbtn" aria-label="Minimise" title="Minimise" onClick={props.onMinimise}>
            {winGlyph("M1 6h10")}
          </button>
          <button type="button" className="tv-winbtn close" aria-label="Close" title={closeTip} onClick={props.onClose}>
            {winGlyph("M1 1l10 10M11 1 1 11")}
          </button>
        </div>
      </div>
    </header>
  );
}
