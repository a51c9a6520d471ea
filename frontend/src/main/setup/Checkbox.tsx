import type { KeyboardEvent, ReactNode } from "react";
import { Icon } from "../Icon";

// A tick box row: a click anywhere on it toggles it, and so do Space and Enter pressed on the
// box itself (their default action suppressed, so a form or the page does not react too). Used
// by the setup wizard's choices step; renders on the UI thread.
export function Checkbox(props: { checked: boolean; onChange: (checked: boolean) => void; children: ReactNode }) {
  const { checked, onChange } = props;
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key !== " " && e.key !== "Enter") return;
    e.preventDefault();
    onChange(!checked);
  };
  return (
    <div
      className={`tv-check${checked ? " on" : ""}`}
      role="checkbox"
      aria-checked={checked}
      tabIndex={0}
      onClick={() => onChange(!checked)}
      onKeyDown={onKeyDown}
    >
      <span className="tv-check-box">
        <Icon name="check" size={14} stroke={3.4} color="#241A05" />
      </span>
      <span className="tv-check-text">{props.children}</span>
    </div>
  );
}
