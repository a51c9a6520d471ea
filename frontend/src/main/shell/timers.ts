import { useCallback, useEffect, useRef, useState } from "react";

export const clockTickMs = 1_000;
export const focusRefreshMs = 60_000;
export const forcedRefreshMs = 300_000;
export const offlineRetryMs = 12_000;
export const ticketPollMs = 1_800_000;

// Whether the player can see the page: false while the window is minimised or in the tray (the
// shell marks its web view hidden then, also when the launcher started that way).
export const pageVisible = () => document.visibilityState !== "hidden";
const visible = pageVisible;

// The shell's clock: set every second while the document is visible, at once when it becomes
// visible again, never while hidden.
export function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | undefined;
    const tick = () => {
      clearInterval(timer);
      timer = setInterval(() => setNow(Date.now()), clockTickMs);
    };
    const onVisibility = () => {
      if (visible()) {
        setNow(Date.now());
        tick();
      } else {
        clearInterval(timer);
        timer = undefined;
      }
    };
    if (visible()) tick();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);
  return now;
}

// Refreshes on window focus and on becoming visible when the last refresh is 60 s old or more,
// and every 5 minutes regardless. `refresh` runs with each; the returned counter rises with it.
export function useFocusRefresh(refresh: () => void): number {
  const [tick, setTick] = useState(0);
  const last = useRef(Date.now());
  const run = useRef(refresh);
  run.current = refresh;

  const fire = useCallback(() => {
    last.current = Date.now();
    setTick((t) => t + 1);
    run.current();
  }, []);

  useEffect(() => {
    const onFocus = () => {
      if (Date.now() - last.current >= focusRefreshMs) fire();
    };
    const onVisibility = () => {
      if (visible()) onFocus();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibility);
    const forced = setInterval(fire, forcedRefreshMs);
    return () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibility);
      clearInterval(forced);
    };
  }, [fire]);
  return tick;
}
