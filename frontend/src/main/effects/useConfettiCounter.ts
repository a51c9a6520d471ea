import { useEffect, useState } from "react";
import type { EventHub } from "../shell/eventHub";

// The confetti counter of the application root: raised by one whenever an install or update of
// the given game finishes (`job-finished`, through the event hub), each raise firing one
// ConfettiBurst.
export function useConfettiCounter(events: EventHub, gameId: string): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    if (!gameId) return;
    return events.on("job-finished", (job) => {
      if (job?.gameId === gameId && (job.kind === "install" || job.kind === "update")) setCount((n) => n + 1);
    });
  }, [events, gameId]);
  return count;
}
