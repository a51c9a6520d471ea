import { useState } from "react";
import { formatDate } from "../../rail";
import { Icon } from "../Icon";
import { MarkdownView } from "../MarkdownView";
import { versionLine } from "../home/actionModel";
import type { GameView } from "../types";

// One build of the game's history as get_history hands it over; other fields are not read.
export interface HistoryEntry {
  buildId?: string;
  version?: string;
  title?: string;
  required?: boolean;
  date?: string;
  markdown?: string;
}

export interface PatchNotesPageProps {
  game: GameView;
  // None until the first answer.
  entries: readonly HistoryEntry[] | null;
  error: string | null;
  onBack: () => void;
}

// The badges an entry earns: "Required" and "Installed" (the build on this PC).
const badgesOf = (entry: HistoryEntry, installedId: string | null) => ({
  required: entry.required === true,
  installed: installedId !== null && entry.buildId === installedId,
});

function Badges({ required, installed, check }: { required: boolean; installed: boolean; check: boolean }) {
  return (
    <>
      {required && <span className="tv-badge required">Required</span>}
      {installed && (
        <span className="tv-badge installed">
          {check && <Icon name="check" size={12} stroke={3} />}
          Installed
        </span>
      )}
    </>
  );
}

// The patch notes page: the channel's builds on the left, the chosen one's notes as an article.
// The shell owns the history and mounts this page afresh on every visit, so the choice starts
// at the newest build each time. Runs on the page's thread.
export function PatchNotesPage({ game, entries, error, onBack }: PatchNotesPageProps) {
  const [index, setIndex] = useState(0);
  const installedId = game.installed?.buildId ?? null;
  // A shorter answer keeps the chosen index but shows its last entry.
  const shown = entries && entries.length > 0 ? Math.min(index, entries.length - 1) : -1;
  const entry = shown >= 0 ? entries![shown] : null;

  return (
    <section className="tv-updates" data-page="updates">
      <header className="tv-page-head">
        <div className="tv-seg" role="tablist">
          <button type="button" role="tab" aria-selected="false" onClick={onBack}>
            Overview
          </button>
          <button type="button" className="on" role="tab" aria-selected="true">
            Patch notes
          </button>
        </div>
        <div className="tv-version tv-num">{versionLine(game)}</div>
      </header>

      <div className="tv-updates-grid">
        <div className="tv-updates-list">
          {entries?.map((e, i) => {
            const badges = badgesOf(e, installedId);
            return (
              <button
                key={`${i}:${e.buildId ?? ""}`}
                type="button"
                className={`tv-updates-item${i === shown ? " sel" : ""}`}
                aria-current={i === shown ? "true" : undefined}
                onClick={() => setIndex(i)}
              >
                <span className="tv-updates-version tv-num">{e.version}</span>
                <span className="tv-updates-date">{formatDate(e.date)}</span>
                <span className="tv-updates-title">{e.title}</span>
                {(badges.required || badges.installed) && (
                  <span className="tv-updates-badges">
                    <Badges {...badges} check />
                  </span>
                )}
              </button>
            );
          })}
          {entries?.length === 0 && <div className="tv-updates-note">No patch notes yet.</div>}
          {error !== null && (
            <div className="tv-updates-note" style={{ color: "#FF7B6E" }}>
              {error}
            </div>
          )}
        </div>

        <article className="tv-article" key={shown}>
          {entry && (
            <div className="tv-article-col">
              <div className="tv-article-meta tv-num">
                <span>
                  Version {entry.version ?? ""} · {formatDate(entry.date)}
                </span>
                <Badges {...badgesOf(entry, installedId)} check={false} />
              </div>
              <h1>{entry.title}</h1>
              {typeof entry.markdown === "string" && entry.markdown !== "" ? (
                <MarkdownView markdown={entry.markdown} title={entry.title} />
              ) : (
                <p className="tv-article-empty">No details for this version.</p>
              )}
            </div>
          )}
        </article>
      </div>
    </section>
  );
}
