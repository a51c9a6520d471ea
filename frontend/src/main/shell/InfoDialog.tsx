import { useEffect, useId, useRef } from "react";
import { formatDuration } from "../../rail";
import { Icon, type IconName } from "../Icon";
import type { GameView } from "../types";
import { tones, type Tone } from "./tones";

export interface DialogSpec {
  tone: Tone;
  icon: IconName;
  title: string;
  body: string;
  quote?: string | null;
  countdownTo?: number | null;
  rows?: { k: string; v: string; c?: string | null }[];
  primary: { label: string; tone: Tone; run?: () => void };
  secondary?: { label: string; run?: () => void } | null;
  // A second way forward, drawn like the secondary button between it and the primary.
  other?: { label: string; run?: () => void } | null;
  // A dialog about something that changes: given the game as it is now, the dialog to show, or
  // null to close it (the shell asks again with every game view that arrives).
  follow?: (game: GameView | null) => DialogSpec | null;
}

export interface InfoDialogProps {
  spec: DialogSpec;
  now: number;
  onClose: () => void;
}

// The one modal dialog of the shell. Server texts (the quote, rows) are plain text. A button
// closes the dialog, then runs; the scrim closes it only when press and release were on it.
export function InfoDialog({ spec, now, onClose }: InfoDialogProps) {
  const titleId = useId();
  const pressedOnScrim = useRef(false);
  const dialog = useRef<HTMLDivElement>(null);
  const tone = tones[spec.tone] ?? tones.sky;
  const primary = tones[spec.primary.tone] ?? tones.acc;

  useEffect(() => {
    dialog.current?.focus({ preventScroll: true });
  }, []);

  const press = (run?: () => void) => () => {
    onClose();
    run?.();
  };

  return (
    <div
      className="tv-dialog-scrim"
      onMouseDown={(e) => (pressedOnScrim.current = e.target === e.currentTarget)}
      onClick={(e) => {
        if (e.target === e.currentTarget && pressedOnScrim.current) onClose();
        pressedOnScrim.current = false;
      }}
    >
      <div className="tv-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1} ref={dialog}>
        <div className="tv-tile-icon" style={{ background: tone.soft, color: tone.color }}>
          <Icon name={spec.icon} size={22} />
        </div>
        <div>
          <div className="tv-dialog-title" id={titleId}>
            {spec.title}
          </div>
          <div className="tv-dialog-body">{spec.body}</div>
        </div>
        {spec.quote && (
          <div className="tv-dialog-box">
            <div className="tv-dialog-box-label">From the Tarvo team</div>
            <div className="tv-dialog-quote">{spec.quote}</div>
          </div>
        )}
        {typeof spec.countdownTo === "number" && spec.countdownTo > now && (
          <div className="tv-dialog-box tv-dialog-countdown">
            <span className="tv-dialog-box-label">Back in about</span>
            <span className="tv-dialog-countdown-value tv-num">{formatDuration(spec.countdownTo - now)}</span>
          </div>
        )}
        {spec.rows && spec.rows.length > 0 && (
          <div className="tv-dialog-rows">
            {spec.rows.map((row, i) => (
              <div className="tv-dialog-row" key={i}>
                <span className="tv-dialog-row-k">{row.k}</span>
                <span className="tv-dialog-row-v" title={row.v} style={{ color: row.c || "#FBF6EE" }}>
                  {row.v}
                </span>
              </div>
            ))}
          </div>
        )}
        <div className="tv-dialog-btns">
          {spec.secondary && (
            <button type="button" className="secondary" onClick={press(spec.secondary.run)}>
              {spec.secondary.label}
            </button>
          )}
          {spec.other && (
            <button type="button" className="secondary" onClick={press(spec.other.run)}>
              {spec.other.label}
            </button>
          )}
          <button type="button" style={{ background: primary.color, color: primary.on }} onClick={press(spec.primary.run)}>
            {spec.primary.label}
          </button>
        </div>
      </div>
    </div>
  );
}
