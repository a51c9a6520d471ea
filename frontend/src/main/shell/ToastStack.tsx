import { Icon } from "../Icon";
import type { Toast } from "./toasts";
import { toastLooks, tones } from "./tones";

export interface ToastStackProps {
  toasts: Toast[];
  onDismiss: (id: string) => void;
}

// The toasts at the top right, announced politely. The action closes its toast, then runs.
export function ToastStack({ toasts, onDismiss }: ToastStackProps) {
  return (
    <div className="tv-toasts" aria-live="polite">
      {toasts.map((toast) => {
        const look = toastLooks[toast.tone] ?? toastLooks.info;
        const tone = tones[look.tone];
        return (
          <div className="tv-toast" role="status" key={toast.id}>
            <div className="tv-toast-icon" style={{ background: tone.soft, color: tone.color }}>
              <Icon name={look.icon} size={16} />
            </div>
            <div className="tv-toast-text">
              <div className="tv-toast-title">{toast.title}</div>
              {toast.body && <div className="tv-toast-body">{toast.body}</div>}
              {toast.action && (
                <button
                  type="button"
                  className="tv-toast-action"
                  style={{ background: tone.color, color: tone.on }}
                  onClick={() => {
                    onDismiss(toast.id);
                    toast.action!.run();
                  }}
                >
                  {toast.action.label}
                </button>
              )}
            </div>
            <button type="button" className="tv-toast-close" aria-label="Dismiss" title="Dismiss" onClick={() => onDismiss(toast.id)}>
              <Icon name="x" size={14} />
            </button>
          </div>
        );
      })}
    </div>
  );
}
