import { useEffect, useRef, useState } from "react";
import { jobLabels, phaseLabel } from "../../rail";
import { Icon } from "../Icon";
import type { ProgressView } from "../types";
import { clampPercent } from "./actionModel";
import { progressTexts, SpeedSmoother } from "./progressText";

export interface ProgressPanelProps {
  job: string;
  progress?: ProgressView | null;
  paused: boolean;
  target: string;
  onPause: () => void;
  onResume: () => void;
  onCancel: () => void;
}

// The running or paused job: its phase, percentage, amount, smoothed speed and time left. The
// smoothing and its one-second timer live exactly as long as the panel.
export function ProgressPanel({ job, progress, paused, target, onPause, onResume, onCancel }: ProgressPanelProps) {
  const [smoother] = useState(() => new SpeedSmoother());
  const [, setTick] = useState(0);
  const seen = useRef<ProgressView | null | undefined>(undefined);
  if (seen.current !== progress) {
    seen.current = progress;
    smoother.push(progress);
  }
  useEffect(() => {
    const timer = setInterval(() => {
      smoother.tick();
      setTick((t) => t + 1);
    }, 1000);
    return () => clearInterval(timer);
  }, [smoother]);

  const phase = progress?.phase ?? "preparing";
  const texts = progressTexts(progress, paused, smoother.shown);
  const percent = clampPercent(typeof progress?.percent === "number" ? progress.percent : 0);
  const dot = paused ? "#9A90A6" : phase === "verifying" ? "#5DDDA8" : "#7CC6FF";
  const barColour = paused ? "#6E6579" : phase === "verifying" ? "#5DDDA8" : "#7CC6FF";
  const phaseText = paused ? "Paused" : phaseLabel(job, phase);
  const jobText = jobLabels[job] ?? "Updating";
  // The stats line's items in order, each with the separator that goes before it: a line that
  // wraps breaks between items, and the separator in front of a line's first item is clipped
  // (see .tv-progress-stats), so no line starts or ends with one.
  const amountShown = !!texts.amount && !texts.indeterminate;
  const stats: { key: string; text: string; sep: boolean }[] = [];
  if (texts.indeterminate) {
    const what = phase === "carrying" ? "Copying your own files to the new folder…" : "Getting things ready…";
    stats.push({ key: "amount", text: what, sep: false });
  }
  else if (texts.amount) stats.push({ key: "amount", text: texts.amount, sep: false });
  if (texts.speed) stats.push({ key: "speed", text: texts.speed, sep: true });
  stats.push({ key: "time", text: texts.time, sep: amountShown });

  return (
    <section className="tv-progress" aria-label="Download progress">
      <div className="tv-progress-top">
        <div className="tv-progress-head">
          <div className="tv-progress-job">
            {jobText}
            {target ? ` · ${target}` : ""}
          </div>
          <div className="tv-progress-phase">
            <i style={{ background: dot }} />
            {phaseText}
          </div>
        </div>
        <div className="tv-progress-pct" style={{ color: paused ? "#CFC6D6" : undefined }}>
          {texts.percentText}
        </div>
      </div>
      <div className="tv-bar">
        {texts.indeterminate ? (
          <span className="tv-bar-indet" style={{ background: "linear-gradient(90deg, rgba(124,198,255,0), #7CC6FF, rgba(124,198,255,0))" }} />
        ) : (
          <span style={{ width: `${percent}%`, background: barColour }} />
        )}
      </div>
      <div className="tv-progress-bottom">
        <div className="tv-progress-stats">
          <div className="tv-progress-stats-row">
            {stats.map((item) => (
              <span key={item.key} className="tv-progress-stat">
                <span className="sep">{item.sep ? "·" : ""}</span>
                <span className={item.key === "time" ? "eta" : undefined}>{item.text}</span>
              </span>
            ))}
          </div>
        </div>
        <div className="tv-progress-btns">
          {!paused && phase !== "verifying" && phase !== "carrying" && (
            <button type="button" className="tv-pbtn" title="Pause" aria-label="Pause" onClick={onPause}>
              <Icon name="pause" size={15} stroke={2.6} />
            </button>
          )}
          {paused && (
            <button type="button" className="tv-pbtn resume" title="Resume" aria-label="Resume" onClick={onResume}>
              <Icon name="play" size={15} fill />
            </button>
          )}
          {/* The new folder holds the game by then: nothing of the move is left to cancel. */}
          {phase !== "carrying" && (
            <button type="button" className="tv-pbtn cancel" title="Cancel" aria-label="Cancel" onClick={onCancel}>
              <Icon name="x" size={15} />
            </button>
          )}
        </div>
      </div>
    </section>
  );
}
