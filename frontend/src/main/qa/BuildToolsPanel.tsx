import { useEffect } from "react";
import { channelLabel } from "../../rail";
import { api } from "../api";
import { Icon } from "../Icon";
import type { GameView } from "../types";
import { BuildRowItem } from "./BuildRowItem";
import {
  buildInfoText,
  buildName,
  channelChoices,
  clockTime,
  installedBuildName,
  isTestChannel,
  newerBuild,
  noticeShown,
  shortDateTime,
  stateLine,
  stayingOn,
} from "./qaModel";
import { useBuildTools, type BuildTools, type ShowToast } from "./useBuildTools";

export interface BuildToolsPanelProps {
  game: GameView;
  launcherVersion: string;
  showToast: ShowToast;
  openWebLink: (url: string) => void;
}

// The QA tab, the new-build notice and the QA tools panel over the home page's right edge.
// Mounted by the shell with the home page and gone with it; only the open flag and the put-off
// build outlive it (Web Storage).
export function BuildToolsPanel(props: BuildToolsPanelProps) {
  const { game } = props;
  const tools = useBuildTools(game, props.showToast);
  const { open, setOpen } = tools;
  const newer = newerBuild(game);

  // The style moves the home page's right column clear of the panel by this marker.
  useEffect(() => {
    if (!open) return;
    const root = document.documentElement;
    root.setAttribute("data-qa-panel", "open");
    return () => root.removeAttribute("data-qa-panel");
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, setOpen]);

  const dot = (game.state?.kind === "updateAvailable" && isTestChannel(game.channel)) || !!newer;
  const tabTitle = open ? "Hide QA tools (Esc)" : newer ? `New QA build: ${buildName(newer)}` : "QA tools";

  return (
    <>
      <button
        type="button"
        className={`tv-qa-tab${open ? " on" : ""}${newer ? " has-new" : ""}`}
        aria-controls="tv-qa-panel"
        aria-expanded={open}
        title={tabTitle}
        onClick={() => setOpen(!open)}
      >
        <span>QA</span>
        {dot && <i className="tv-qa-tab-dot" />}
      </button>
      {newer && noticeShown(game, open, tools.laterId) && (
        <div className="tv-qa-notice" role="alert" aria-live="polite">
          <div className="tv-qa-notice-kicker">
            <Icon name="download" size={14} stroke={2.5} /> New QA build
          </div>
          <div className="tv-qa-notice-title">{buildName(newer)}</div>
          <div className="tv-qa-notice-meta">
            {newer.version} · {shortDateTime(newer.releasedAt)}
          </div>
          <div className="tv-qa-notice-body">
            This PC stays on {stayingOn(game)} until you switch. Only what changed is downloaded.
          </div>
          <div className="tv-qa-notice-actions">
            <button
              type="button"
              className="tv-btn accent"
              disabled={tools.busy || !!tools.blocked}
              onClick={() => tools.switchBuild(newer.buildId, buildName(newer))}
            >
              Switch now
            </button>
            <button type="button" className="tv-btn" onClick={() => tools.showRow(newer.buildId)}>
              See notes
            </button>
            <button type="button" className="tv-btn ghost" onClick={() => tools.putOff(newer.buildId)}>
              Later
            </button>
          </div>
          {tools.blocked && <div className="tv-qa-why">{tools.blocked}</div>}
        </div>
      )}
      {open && <QaPanel {...props} tools={tools} />}
    </>
  );
}

function QaPanel(props: BuildToolsPanelProps & { tools: BuildTools }) {
  const { game, tools } = props;
  const channel = game.channel ?? "live";
  const test = isTestChannel(channel);
  const newer = newerBuild(game);
  const name = installedBuildName(game, tools.rows);
  const line = stateLine(game);
  const qaBoard = game.links?.qaBoard;
  const locked = tools.busy || !!tools.blocked;

  const copyInfo = () => {
    const text = buildInfoText(game, tools.rows, props.launcherVersion, new Date());
    const clipboard = navigator.clipboard;
    const write = clipboard ? clipboard.writeText(text) : Promise.reject(new Error("no clipboard"));
    write.then(
      () => props.showToast("ok", "Build info copied", "Paste it into your bug report."),
      () => props.showToast("err", "Couldn’t copy", text),
    );
  };

  return (
    <aside id="tv-qa-panel" className="tv-qa-panel" aria-label="QA tools">
      <div className="tv-qa-head">
        <div className="tv-qa-text">
          <b>QA tools</b>
          {tools.checkedAt && <span>checked {clockTime(tools.checkedAt)}</span>}
        </div>
        <button
          type="button"
          className="tv-btn tv-qa-check"
          disabled={tools.checking}
          title="Look for new builds now (the launcher also checks every few minutes)"
          onClick={tools.checkNow}
        >
          {tools.checking ? <Icon name="spin" size={14} className="tv-spin" /> : <Icon name="retry" size={14} />}
          {tools.checking ? "Checking…" : "Check now"}
        </button>
        <button type="button" className="tv-iconbtn" aria-label="Close QA tools" title="Close QA tools" onClick={() => tools.setOpen(false)}>
          <Icon name="x" size={16} />
        </button>
      </div>

      <section className="tv-qa-card">
        <div className="tv-qa-label">On this PC</div>
        <div className="tv-qa-now">
          <span className={`tv-qa-chan ${channel === "live" ? "live" : "qa"}`}>{channelLabel(channel).toUpperCase()}</span>
          <div className="tv-qa-text">
            <b>{name || game.installed?.version || "Nothing installed"}</b>
            {name && game.installed && <span>{game.installed.version}</span>}
          </div>
        </div>
        {line && <div className="tv-qa-state">{line}</div>}
        {newer && (
          <div className="tv-qa-newer">
            <div className="tv-qa-text">
              <b>New QA build: {buildName(newer)}</b>
              <span>
                {newer.version} · {shortDateTime(newer.releasedAt)}
              </span>
            </div>
            <button type="button" className="tv-btn accent" disabled={locked} onClick={() => tools.switchBuild(newer.buildId, buildName(newer))}>
              Switch
            </button>
          </div>
        )}
        <div className="tv-qa-tools">
          <button type="button" className="tv-btn" title="For bug reports" onClick={copyInfo}>
            <Icon name="copy" size={14} />
            Copy build info
          </button>
          {typeof qaBoard === "string" && qaBoard !== "" && (
            <button type="button" className="tv-btn" title="The QA checklist for each build (office network)" onClick={() => props.openWebLink(qaBoard)}>
              <Icon name="external" size={14} />
              QA board
            </button>
          )}
          <button type="button" className="tv-btn" title="Logs to attach to a bug report" onClick={() => void api.openLogsFolder().catch(() => {})}>
            <Icon name="folderOpen" size={14} />
            Logs
          </button>
        </div>
      </section>

      <section className="tv-qa-card">
        <div className="tv-qa-label">Build</div>
        <div className="tv-seg small" role="group" aria-label="Build">
          {channelChoices.map((choice) => (
            <button
              key={choice}
              type="button"
              className={choice === channel ? "on" : undefined}
              aria-pressed={choice === channel}
              disabled={locked}
              onClick={() => tools.switchChannel(choice)}
            >
              {channelLabel(choice)}
            </button>
          ))}
        </div>
        {tools.switchingChannel !== null && (
          <div className="tv-qa-switching" role="status">
            <span>{`Switching to the ${channelLabel(tools.switchingChannel)} build…`}</span>
            <button type="button" className="tv-btn ghost" disabled={tools.cancelling} onClick={tools.cancelSwitch}>
              Cancel
            </button>
          </div>
        )}
        {!test && tools.switchingChannel === null && (
          <div className="tv-qa-why">The build players get. Pick QA to test the newest builds.</div>
        )}
        {tools.blocked && <div className="tv-qa-why">{tools.blocked}</div>}
      </section>

      {test && (
        <section className="tv-qa-card grow">
          <div className="tv-qa-label">QA builds · click one for its notes</div>
          {tools.rows === null ? (
            <div className="tv-qa-empty">Loading the QA builds…</div>
          ) : tools.rows.length === 0 ? (
            <div className="tv-qa-empty">No QA builds to pick yet.</div>
          ) : (
            <div className="tv-qa-list">
              {tools.rows.map((row) => (
                <BuildRowItem
                  key={row.buildId}
                  row={row}
                  chosen={row.buildId === game.pinnedBuild}
                  open={row.buildId === tools.openRow}
                  estimate={tools.estimates[row.buildId]}
                  busy={tools.busy}
                  blocked={tools.blocked}
                  onToggle={() => tools.toggleRow(row.buildId)}
                  onSwitch={() => tools.switchBuild(row.buildId, buildName(row))}
                />
              ))}
            </div>
          )}
        </section>
      )}
    </aside>
  );
}
