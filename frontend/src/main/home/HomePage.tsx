import { formatDate } from "../../rail";
import { artStyle } from "../artStyle";
import { brandingText } from "../branding";
import { Icon, type IconName } from "../Icon";
import { MarkdownView } from "../MarkdownView";
import type { GameView } from "../types";
import { jobState } from "./jobState";
import { actionModel, versionLine, type ActionKind } from "./actionModel";
import { HomeMenu, type HomeMenuHandlers } from "./HomeMenu";
import { MainActionButton } from "./MainActionButton";
import { NewsCarousel, type NewsItem } from "./NewsCarousel";
import { ProgressPanel } from "./ProgressPanel";
import { ErrorCard, errorCardText } from "./ErrorCard";
import { AmbientSparkles } from "../effects/AmbientSparkles";

export interface LatestNote {
  version?: string;
  date?: string;
  title?: string;
  markdown?: string;
}

export interface HomePageProps extends HomeMenuHandlers {
  game: GameView;
  news: NewsItem[];
  latestNote: LatestNote | null;
  launching: boolean;
  now: number;
  compact: boolean;
  retrySeconds: number | null;
  launcherUpdateReady: boolean;
  reportDot: boolean;
  menuOpen: boolean;
  onAction: (kind: ActionKind) => void;
  onPause: () => void;
  onResume: () => void;
  onCancel: () => void;
  onPatchNotes: () => void;
  onRetryNow: () => void;
  onOpenLink: (url: string) => void;
  onPlayAnother?: () => void;
  toggle: () => void;
}

// The social buttons of the top bar, in this order.
const socials: { key: string; title: string; icon: IconName }[] = [
  { key: "discord", title: "Discord", icon: "discord" },
  { key: "website", title: "Website", icon: "globe" },
  { key: "facebook", title: "Facebook", icon: "facebook" },
  { key: "instagram", title: "Instagram", icon: "instagram" },
  { key: "tiktok", title: "TikTok", icon: "tiktok" },
];

const statusPills: Record<string, { text: string; dot: string }> = {
  maintenance: { text: "Maintenance", dot: "#F5A95B" },
  offline: { text: "Offline", dot: "#FF7B6E" },
  checking: { text: "Checking…", dot: "#9A90A6" },
};
const online = { text: "Servers online", dot: "#5DDDA8" };

// The status pill agrees with the game's state: an error the server's answer caused (a build not
// published on this channel, a file missing or damaged there) is not "Servers online", and one
// that never reached the server is offline. Pure.
export function statusPill(state: GameView["state"]): { text: string; dot: string } {
  if (!state) return online;
  const fixed = statusPills[state.kind];
  if (fixed) return fixed;
  if (state.kind !== "error") return online;
  const code = state.code;
  if (code === "notPublished") return { text: "Not published yet", dot: "#F5A95B" };
  if (code === "network") return statusPills.offline;
  if (code === "http" || code === "integrity" || code === "signature" || code === "invalid") {
    return { text: "Server problem", dot: "#FF7B6E" };
  }
  return online;
}

interface Notice {
  level?: string;
  message?: string;
  url?: string | null;
}

// The progress card's target: the latest version for an install, "installed → latest" for an
// update with both builds, else nothing.
export function progressTarget(game: GameView): string {
  const job = jobState(game)?.job;
  if (job === "install") return game.latest?.version ?? "";
  if (job === "update" && game.installed && game.latest) return `${game.installed.version} → ${game.latest.version}`;
  return "";
}

// The note's text and lists, drawn as the patch notes page draws them: a list stays a list.
const excerptBlocks = ["p", "ul"] as const;

// The game's home: art, hero, one banner, news, the "What’s new" card, the progress of a job and
// the actions row. Everything comes in from the shell on each redraw; the page keeps only the
// carousel's index and hover.
export function HomePage(props: HomePageProps) {
  const { game, now, compact } = props;
  const kind = game.state?.kind ?? "";
  const busy = kind === "working" || kind === "paused";
  const content = game.content ?? {};
  const studio = brandingText(game).studio;
  const pill = statusPill(game.state);
  const notice = (game.notice ?? null) as Notice | null;
  const links = game.links ?? {};
  const action = actionModel(game, props.launching, now);
  const extra = typeof game.extraGames === "number" ? game.extraGames : 0;
  const anotherEnabled = !!game.installed && !busy;
  const anotherTitle = !anotherEnabled
    ? "Open another game window (QA): once the game is installed"
    : extra > 0
      ? `Open another game window (QA) · ${extra} extra open`
      : "Open another game window (QA)";
  const failure = errorCardText(game);
  const note = props.latestNote;
  const showNote = !!note && !(compact && (busy || failure));

  return (
    <section className="tv-home" data-page="home">
      <div className="tv-art" style={artStyle(content.keyArt, content.keyArtFocus) ?? undefined} />
      <div className="tv-home-scrim" />
      <AmbientSparkles active={kind !== "playing"} />

      <div className="tv-home-top">
        <div className="tv-seg" role="tablist">
          <button type="button" className="on" role="tab" aria-selected="true">
            Overview
          </button>
          <button type="button" role="tab" aria-selected="false" onClick={props.onPatchNotes}>
            Patch notes
          </button>
        </div>
        <div className="tv-socials">
          {socials
            .filter((s) => typeof links[s.key] === "string" && links[s.key] !== "")
            .map((s) => (
              <button key={s.key} type="button" className="tv-iconbtn" title={s.title} aria-label={s.title} onClick={() => props.onOpenLink(links[s.key])}>
                <Icon name={s.icon} size={18} />
              </button>
            ))}
        </div>
      </div>

      {props.retrySeconds !== null ? (
        <div className="tv-banner" role="status">
          <Icon name="wifiOff" size={18} color="#FF7B6E" />
          <b>Can’t reach the download server.</b>
          <span className="tv-banner-sub">Retrying in {props.retrySeconds} s</span>
          <button type="button" className="tv-banner-btn" onClick={props.onRetryNow}>
            Retry now
          </button>
        </div>
      ) : (
        notice &&
        kind !== "maintenance" && (
          <div className={`tv-banner ${notice.level === "warning" ? "warning" : "info"}`} role="status">
            {notice.level === "warning" ? <Icon name="triangle" size={18} color="#F5A95B" /> : <Icon name="info" size={18} color="#7CC6FF" />}
            <b>{notice.message}</b>
            {notice.url && (
              <button type="button" className="tv-banner-btn" style={{ background: "#7CC6FF", color: "#0B2233" }} onClick={() => props.onOpenLink(notice.url!)}>
                Learn more
              </button>
            )}
          </div>
        )
      )}

      <div className="tv-hero">
        {studio && <div className="tv-eyebrow">{studio}</div>}
        {content.logo ? <img className="tv-hero-logo" src={content.logo} alt={game.name} /> : <h1>{game.name}</h1>}
        {typeof game.tagline === "string" && game.tagline !== "" && <p>{game.tagline}</p>}
        <div className="tv-status">
          <i style={{ background: pill.dot }} />
          {pill.text}
        </div>
      </div>

      <NewsCarousel items={props.news} onOpen={props.onOpenLink} />

      <div className="tv-rightcol" style={compact ? { width: 400 } : undefined}>
        {showNote && (
          <section className="tv-whatsnew tv-glass">
            <div className="tv-whatsnew-meta">
              What’s new · {note.version ?? ""} · {formatDate(note.date)}
            </div>
            <div className="tv-whatsnew-title">{note.title}</div>
            {note.markdown ? (
              <div className="tv-whatsnew-text">
                <MarkdownView markdown={note.markdown} only={excerptBlocks} />
              </div>
            ) : null}
            <button type="button" className="tv-readmore" onClick={props.onPatchNotes}>
              Read patch notes
              <Icon name="arrowRight" size={15} />
            </button>
          </section>
        )}
        {busy && (
          <ProgressPanel
            key={jobState(game)?.job ?? ""}
            job={jobState(game)?.job ?? ""}
            progress={jobState(game)?.progress}
            paused={kind === "paused"}
            target={progressTarget(game)}
            onPause={props.onPause}
            onResume={props.onResume}
            onCancel={props.onCancel}
          />
        )}
        {failure && <ErrorCard title={failure.title} message={failure.message} />}
        <div className="tv-actions">
          <MainActionButton
            kind={action.kind}
            meta={action.meta}
            sub={action.sub}
            tip={action.tip}
            progress={action.progress}
            width={compact ? 252 : 272}
            onClick={props.onAction}
          />
          <button
            type="button"
            className="tv-more tv-another"
            title={anotherTitle}
            aria-label="Open another game window"
            disabled={!anotherEnabled}
            onClick={anotherEnabled ? props.onPlayAnother : undefined}
          >
            <Icon name="copyPlus" size={22} />
            {extra > 0 && <span className="tv-another-count">+{extra}</span>}
          </button>
          <div className="tv-more-wrap">
            <button type="button" className="tv-more" title="More options" aria-label="More options" aria-expanded={props.menuOpen} onClick={props.toggle}>
              <Icon name="more" size={24} stroke={3} />
              {props.reportDot && <span className="tv-more-dot" />}
            </button>
            {props.menuOpen && <HomeMenu {...props} />}
          </div>
        </div>
        <div className="tv-version tv-num">{versionLine(game)}</div>
      </div>
    </section>
  );
}
