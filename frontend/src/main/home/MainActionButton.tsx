import { Icon } from "../Icon";
import { actionLooks, actionSubLine, clampPercent, type ActionKind } from "./actionModel";

export interface MainActionButtonProps {
  kind: ActionKind;
  meta: string;
  sub?: string;
  // The tooltip, when it says more than the sub line.
  tip?: string;
  progress: number;
  width: number;
  onClick: (kind: ActionKind) => void;
}

// The home page's one big button. Disabled kinds are a button-role element marked disabled that
// ignores clicks, so the interface sounds stay quiet on them too.
export function MainActionButton({ kind, meta, sub, tip, progress, width, onClick }: MainActionButtonProps) {
  const look = actionLooks[kind];
  const subLine = actionSubLine(kind, meta, sub);
  const title = tip || subLine || undefined;
  const style = {
    width,
    background: look.background,
    color: look.color,
    boxShadow: look.glow,
    borderColor: look.border ?? "rgba(255,255,255,0.10)",
  };
  const inner = (
    <>
      <span className="tv-action-fill" style={{ width: look.fill ? `${clampPercent(progress)}%` : 0, background: look.fill ?? "transparent" }} />
      {kind === "launching" && <span className="tv-action-shimmer" />}
      <Icon name={look.icon} size={26} fill={look.filled} className={`tv-action-icon${look.icon === "spin" ? " tv-spin" : ""}`} />
      <span className="tv-action-text">
        <span className="tv-action-label">
          <b>{look.label}</b>
          {kind === "update" && meta && <small>· {meta}</small>}
        </span>
        {subLine && <span className="tv-action-sub">{subLine}</span>}
      </span>
    </>
  );
  if (look.disabled) {
    return (
      <div className="tv-action disabled" role="button" aria-disabled="true" data-kind={kind} title={title} style={style}>
        {inner}
      </div>
    );
  }
  return (
    <button type="button" className="tv-action" data-kind={kind} title={title} style={style} onClick={() => onClick(kind)}>
      {inner}
    </button>
  );
}
