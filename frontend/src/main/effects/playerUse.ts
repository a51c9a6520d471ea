// Whether the player is using the main window: it has the focus, or the pointer moves over it,
// and some input came within the last minute (the focus itself is not input). Ambient effects
// rest while it is not in use (every drawn frame costs a composite of the whole window) and wake
// at the first input. Runs on the page's script thread; the effects that rest call
// `watchPlayerUse`.

import { useEffect, useState } from "react";

export const restAfterMs = 60_000;

const inputEvents = ["pointermove", "pointerdown", "keydown", "wheel"] as const;

// Calls `onChange` whenever the window passes between in use and left alone; returns whether it
// is in use now and the function that ends the watch. The minute is timed by one timer that is
// armed once per minute of use at most, not on every pointer move.
export function watchPlayerUse(onChange: (inUse: boolean) => void): { inUse: boolean; stop: () => void } {
  let lastInput = Date.now();
  let inUse = document.hasFocus();
  let timer: ReturnType<typeof setTimeout> | undefined;

  const set = (value: boolean) => {
    if (value === inUse) return;
    inUse = value;
    onChange(value);
  };
  const arm = (ms: number) => {
    clearTimeout(timer);
    timer = setTimeout(expire, ms);
  };
  const expire = () => {
    timer = undefined;
    const left = restAfterMs - (Date.now() - lastInput);
    if (left > 0) arm(left);
    else set(false);
  };
  const input = () => {
    lastInput = Date.now();
    if (timer === undefined) arm(restAfterMs);
    set(true);
  };
  // The focus coming back is not the player's input: a restore from minimised, a second start
  // and the window manager's own choices bring it too, and waking the effects for a minute on
  // each would cost a minute of frames nobody asked for. It gives back the rest of the minute of
  // the player's last input, if any is left; the next input wakes the window otherwise.
  const onFocus = () => {
    const left = restAfterMs - (Date.now() - lastInput);
    if (left <= 0) return;
    if (timer === undefined) arm(left);
    set(true);
  };
  // Focus elsewhere leaves the window alone even with the pointer still over it; its next move
  // wakes it again.
  const onBlur = () => set(false);
  const onLeave = () => {
    if (!document.hasFocus()) set(false);
  };

  // Keys reach only a focused window; the pointer also reaches one that is not.
  for (const name of inputEvents) window.addEventListener(name, input, { capture: true, passive: true });
  window.addEventListener("focus", onFocus);
  window.addEventListener("blur", onBlur);
  document.documentElement.addEventListener("mouseleave", onLeave);
  if (inUse) arm(restAfterMs);

  return {
    inUse,
    stop: () => {
      clearTimeout(timer);
      timer = undefined;
      for (const name of inputEvents) window.removeEventListener(name, input, { capture: true });
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
      document.documentElement.removeEventListener("mouseleave", onLeave);
    },
  };
}

// The same as a component's state: true while the player uses the window.
export function usePlayerUse(): boolean {
  const [inUse, setInUse] = useState(() => document.hasFocus());
  useEffect(() => {
    const watch = watchPlayerUse(setInUse);
    setInUse(watch.inUse);
    return watch.stop;
  }, []);
  return inUse;
}
