import { useCallback, useEffect, useRef, useState } from "react";
import type { ToastTone } from "./tones";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: string;
  tone: ToastTone;
  title: string;
  body?: string;
  action?: ToastAction;
  // Names what the toast offers, so that doing it elsewhere takes the toast down.
  tag?: string;
  // Stays until the player dismisses it: what the player must act on, such as files a move left
  // behind, is not taken away after a few seconds.
  stays?: boolean;
}

export interface ToastOptions {
  tag?: string;
  stays?: boolean;
}

// At most this many show at once.
const toastsShown = 3;

export const toastLifeMs = 6_000;

const randomId = () => Math.random().toString(36).slice(2, 10);

// The shell's toast list, oldest first: a new toast joins the newest (at most three show; a
// toast that stays is pushed out only when all the others stay too) and leaves 6 s after it
// came, whatever came after it, unless it stays.
export function useToasts() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const dismiss = useCallback((id: string) => setToasts((list) => list.filter((t) => t.id !== id)), []);
  const dismissTagged = useCallback((tag: string) => setToasts((list) => list.filter((t) => t.tag !== tag)), []);

  const showToast = useCallback(
    (tone: ToastTone, title: string, body?: string, action?: ToastAction, options: ToastOptions = {}) => {
      const toast: Toast = { id: randomId(), tone, title, body, action, tag: options.tag, stays: options.stays === true };
      setToasts((list) => {
        const next = [...list, toast];
        while (next.length > toastsShown) {
          const passing = next.findIndex((t) => !t.stays);
          next.splice(passing >= 0 ? passing : 0, 1);
        }
        return next;
      });
      if (toast.stays) return;
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        dismiss(toast.id);
      }, toastLifeMs);
      timers.current.add(timer);
    },
    [dismiss],
  );

  return { toasts, showToast, dismiss, dismissTagged };
}
