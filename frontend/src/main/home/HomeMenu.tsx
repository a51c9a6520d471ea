import type { ReactNode } from "react";
import { Icon, type IconName } from "../Icon";
import type { GameView } from "../types";

export interface HomeMenuHandlers {
  onSettings: () => void;
  onVerify: () => void;
  onFolder: () => void;
  onMove: () => void;
  onUninstall: () => void;
  onChooseFolder: () => void;
  onReport: () => void;
}

export interface HomeMenuProps extends HomeMenuHandlers {
  game: GameView;
  // An answer from the team waits: the dot on the menu's button leads on to the report entry.
  reportDot: boolean;
  launcherUpdateReady: boolean;
  toggle: () => void;
}

function Item(props: { icon: IconName; label: string; run: () => void; danger?: boolean; disabled?: boolean; title?: string; children?: ReactNode }) {
  return (
    <button
      type="button"
      role="menuitem"
      className={`tv-menu-item${props.danger ? " danger" : ""}`}
      disabled={props.disabled}
      title={props.title}
      onClick={props.run}
    >
      <Icon name={props.icon} size={17} />
      {props.label}
      {props.children}
    </button>
  );
}

// The "More options" menu, above the actions row, in its installed or not-installed form. Every
// entry closes the menu before it acts.
export function HomeMenu(props: HomeMenuProps) {
  const { game } = props;
  const first = (run: () => void) => () => {
    props.toggle();
    run();
  };
  const busy = game.state?.kind === "working" || game.state?.kind === "paused";
  const settings = (
    <Item icon="gear" label="Settings" run={first(props.onSettings)}>
      {props.launcherUpdateReady && (
        <span className="tv-menu-hint" title="A launcher update is ready: see Settings › About">
          Update ready
        </span>
      )}
    </Item>
  );
  const report = (
    <Item icon="bug" label="Report a problem…" run={first(props.onReport)}>
      {props.reportDot && <span className="tv-menu-dot" role="img" aria-label="New answer" title="The team answered one of your reports" />}
    </Item>
  );
  if (game.installed) {
    return (
      <div className="tv-menu tv-home-menu" role="menu">
        {settings}
        <div className="tv-menu-sep" />
        <Item icon="shieldCheck" label="Verify & repair files" run={first(props.onVerify)} />
        <Item icon="folderOpen" label="Open install folder" run={first(props.onFolder)} />
        <Item icon="folderMove" label="Move install…" run={first(props.onMove)} />
        {report}
        <div className="tv-menu-sep" />
        <Item icon="trash" label="Uninstall game" danger run={first(props.onUninstall)} />
      </div>
    );
  }
  const dir = game.installDir ?? "";
  return (
    <div className="tv-menu tv-home-menu" role="menu">
      {settings}
      <div className="tv-menu-sep" />
      <div className="tv-menu-note" title={dir || undefined}>
        <span className="tv-menu-note-label">Install folder</span>
        <span className="tv-menu-note-value">{dir || "Not chosen yet"}</span>
      </div>
      <Item
        icon="folderOpen"
        label={dir ? "Change install folder…" : "Choose install folder…"}
        run={first(props.onChooseFolder)}
        disabled={busy}
        title={busy ? "Cancel the download first to pick another folder." : undefined}
      />
      {report}
    </div>
  );
}
