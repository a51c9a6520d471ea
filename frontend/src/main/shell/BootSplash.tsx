import { artStyle } from "../artStyle";
import { Icon } from "../Icon";
import appIcon from "../../assets/app-icon.png";
import { noGameMessage, type BootState } from "./bootController";
import type { GameView } from "../types";
import { tones } from "./tones";

export interface BootSplashProps {
  boot: BootState;
  game: GameView | null;
  onRetry: () => void;
  onContinue: () => void;
}

// What the window shows until the app is up: the mark, the start-up's progress, the card that
// says the servers can't be reached, or the one that says no game is set up (no server can
// change that, so it offers no Retry).
export function BootSplash({ boot, game, onRetry, onContinue }: BootSplashProps) {
  const art = artStyle(game?.content?.keyArt, game?.content?.keyArtFocus);
  const card = boot.stage === "failed" || boot.stage === "offline";
  let status = "Checking for updates…";
  let fill: number | null = null;
  if (boot.stage === "selfUpdate") {
    fill = Math.min(100, Math.max(0, boot.percent));
    status = `Updating the launcher… ${Math.floor(fill)}%`;
  } else if (boot.stage === "restarting") {
    fill = 100;
    status = "Restarting…";
  }
  return (
    <div className="tv-splash" data-stage={boot.stage}>
      {art && <div className="tv-splash-art" style={art} />}
      <div className="tv-splash-vignette" />
      <div className="tv-splash-center">
        <div className="tv-splash-logo">
          <img src={appIcon} alt="" draggable={false} />
          <span className="tv-display">Tarvo</span>
        </div>
        {boot.stage === "noGame" ? (
          <div className="tv-offline-card" role="alert">
            <div className="tv-tile-icon" style={{ background: tones.sky.soft, color: tones.sky.color }}>
              <Icon name="info" size={22} />
            </div>
            <div className="tv-offline-body">{noGameMessage}</div>
          </div>
        ) : card ? (
          <div className="tv-offline-card" role="alert">
            <div className="tv-tile-icon" style={{ background: tones.coral.soft, color: tones.coral.color }}>
              <Icon name="wifiOff" size={22} />
            </div>
            <div className="tv-offline-title">Can’t reach our servers</div>
            <div className="tv-offline-body">
              {boot.stage === "failed" ? boot.message : "Check your internet connection and try again."}
            </div>
            <div className="tv-offline-btns">
              <button type="button" className="tv-btn lg accent" onClick={onRetry}>
                <Icon name="retry" size={16} />
                Retry
              </button>
              {boot.stage === "offline" && boot.canContinue && (
                <button type="button" className="tv-btn lg" onClick={onContinue}>
                  Continue offline
                </button>
              )}
            </div>
          </div>
        ) : (
          <div className="tv-splash-busy">
            <div className="tv-splash-bar">
              {fill === null ? <span className="tv-splash-indet" /> : <span className="tv-splash-fill" style={{ width: `${fill}%` }} />}
            </div>
            <div className="tv-splash-text" role="status">
              {status}
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
