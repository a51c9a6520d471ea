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
}

export const toastLifeMs = 6_000;

const randomId = () => Math.random().toString(36).slice(2, 10);

// The shell's toast list, oldest first: a new toast joins the two newest (so at most three
// show) and leaves 6 s after it came, whatever came after it.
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
    (tone: ToastTone, title: string, body?: string, action?: ToastAction, tag?: string) => {
      const toast: Toast = { id: randomId(), tone, title, body, action, tag };
      setToasts((list) => [...list.slice(-2), toast]);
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
