import { useEffect, useState } from "react";
import { listen } from "../../rail";

// The confetti counter of the application root: raised by one whenever an install or update of
// the given game finishes (`job-finished`), each raise firing one ConfettiBurst.
export function useConfettiCounter(gameId: string): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    if (!gameId) return;
    let stop: (() => void) | null = null;
    let live = true;
    listen<{ gameId?: string; kind?: string }>("job-finished", (job) => {
      if (job?.gameId === gameId && (job.kind === "install" || job.kind === "update")) setCount((n) => n + 1);
    }).then(
      (unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      },
      () => {},
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [gameId]);
  return count;
}
