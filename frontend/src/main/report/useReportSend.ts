// The report being made and sent, held by the shell rather than the dialog: the player may close
// the dialog while it is sent and go on using the window, or cancel the sending. Its outcome
// goes to the dialog when it is open, else to `told` (the shell's toast). One send at a time:
// the dialog shows this one while it runs.
import { useCallback, useRef, useState } from "react";
import { api } from "../api";
import { errorText } from "../errorText";
import type { Ticket } from "../types";
import type { ReportResult } from "./reportModel";

export interface ReportFields {
  category: string;
  description: string;
  contact: string;
}

export type ReportSend =
  | { at: "sending"; id: string; input: ReportFields; cancelling: boolean }
  | { at: "done"; id: string; input: ReportFields; r: ReportResult }
  | { at: "failed"; id: string; input: ReportFields; message: string };

export interface ReportSender {
  send: ReportSend | null;
  start: (gameId: string, input: ReportFields) => void;
  // Asks the launcher to stop the sending; its answer still comes through report_problem.
  cancel: () => void;
  // The dialog has shown the outcome: the send is over.
  seen: () => void;
}

const newSendId = () => `send-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;

export function useReportSend(options: {
  onTickets: (tickets: Ticket[]) => void;
  dialogOpen: () => boolean;
  told: (send: ReportSend) => void;
}): ReportSender {
  const [send, setSend] = useState<ReportSend | null>(null);
  const current = useRef<ReportSend | null>(null);
  const latest = useRef(options);
  latest.current = options;

  const set = useCallback((next: ReportSend | null) => {
    current.current = next;
    setSend(next);
  }, []);

  const start = useCallback(
    (gameId: string, input: ReportFields) => {
      const id = newSendId();
      set({ at: "sending", id, input, cancelling: false });
      const finish = (outcome: ReportSend) => {
        if (current.current?.id !== id) return;
        set(outcome);
        if (!latest.current.dialogOpen()) latest.current.told(outcome);
      };
      api.reportProblem(gameId, input, id).then(
        (answer) => {
          const r = answer as ReportResult;
          if (r.sent) {
            api.reportTickets().then(
              (list) => Array.isArray(list) && latest.current.onTickets(list as Ticket[]),
              () => {},
            );
          }
          finish({ at: "done", id, input, r });
        },
        (error) => finish({ at: "failed", id, input, message: errorText(error) }),
      );
    },
    [set],
  );

  const cancel = useCallback(() => {
    const now = current.current;
    if (now?.at !== "sending" || now.cancelling) return;
    set({ ...now, cancelling: true });
    api.cancelReport(now.id).catch(() => {});
  }, [set]);

  const seen = useCallback(() => {
    if (current.current && current.current.at !== "sending") set(null);
  }, [set]);

  return { send, start, cancel, seen };
}
