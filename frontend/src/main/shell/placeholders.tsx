// Stand-ins for the pages that later work fills: each shows what it is and offers the way back,
// so the shell around them can be used and tested.
import type { GameView } from "../types";

export function HomePlaceholder(props: {
  game: GameView;
  launcherVersion: string;
  newsCount: number;
  onPatchNotes: () => void;
  onReport: () => void;
}) {
  return (
    <section className="tv-placeholder-page" data-page="home">
      <div className="tv-placeholder-title tv-display">{props.game.name}</div>
      <div className="tv-placeholder-line" data-testid="launcher-version">
        Version {props.launcherVersion}
      </div>
      <div className="tv-placeholder-btns">
        <button type="button" className="tv-btn" onClick={props.onPatchNotes}>
          Patch notes
        </button>
        <button type="button" className="tv-btn ghost" onClick={props.onReport}>
          Report a problem
        </button>
      </div>
    </section>
  );
}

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

export type WizardMode = "firstRun" | "again" | "folderOnly";

export function SetupWizardPlaceholder(props: { mode: WizardMode }) {
  return (
    <div className="tv-setup">
      <section className="tv-placeholder-page" data-page="setup" data-mode={props.mode}>
        <div className="tv-placeholder-title tv-display">Setup</div>
        <div className="tv-placeholder-line">{props.mode}</div>
      </section>
    </div>
  );
}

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
