import { useEffect, useRef, useState } from "react";
import { formatDate, ticketStatus } from "../../rail";
import { api } from "../api";
import { errorText } from "../errorText";
import { Icon } from "../Icon";
import type { Ticket } from "../types";
import { canSendAnswer, messagesOf, senderLine, shortDateTime, ticketTitle } from "./reportModel";

export interface TicketThreadProps {
  ticket: Ticket;
  tickets: Ticket[];
  titleId: string;
  onBack: () => void;
  onClose: () => void;
  onNew: () => void;
  onTickets: (tickets: Ticket[]) => void;
}

// One ticket's conversation inside the report dialog: its status, the thread of messages and,
// unless it is closed, the answer box. Marks the ticket seen whenever it shows unread. Rendered
// by ReportDialog on the UI thread; made afresh for each ticket it shows.
export function TicketThread({ ticket, tickets, titleId, onBack, onClose, onNew, onTickets }: TicketThreadProps) {
  const [answer, setAnswer] = useState("");
  const [attachLogs, setAttachLogs] = useState(() => ticket.status === "need-info");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Answers may land after the list changed; they update the list as it is then.
  const latest = useRef({ tickets, onTickets });
  latest.current = { tickets, onTickets };

  // Once per spell of being unread: the flag flips back only when the list says so.
  const unread = ticket.unread === true;
  const marked = useRef(false);
  useEffect(() => {
    if (!unread) {
      marked.current = false;
      return;
    }
    if (marked.current) return;
    marked.current = true;
    api.markTicketsSeen([ticket.id]).then(
      (list) => Array.isArray(list) && latest.current.onTickets(list as Ticket[]),
      () => {},
    );
  }, [unread, ticket.id]);

  const status = ticketStatus(ticket);
  const closed = ticket.status === "closed";
  const messages = messagesOf(ticket);
  const description = typeof ticket.description === "string" ? ticket.description : "";

  const send = () => {
    setSending(true);
    setError(null);
    api
      .answerTicket(ticket.id, answer, attachLogs)
      .then(
        (updated) => {
          const next = updated as Ticket;
          latest.current.onTickets(latest.current.tickets.map((t) => (t.id === next.id ? next : t)));
          setAnswer("");
          setAttachLogs(false);
        },
        (e) => setError(errorText(e)),
      )
      .finally(() => setSending(false));
  };

  return (
    <>
      <div className="tv-ticket-head">
        <button type="button" className="tv-ticket-back" title="Your reports" aria-label="Back to your reports" onClick={onBack}>
          <Icon name="chevronLeft" size={20} stroke={2.4} />
        </button>
        <div className="tv-ticket-head-text">
          <div className="tv-dialog-title" id={titleId}>
            {ticketTitle(ticket)}
          </div>
          <div className="tv-dialog-body">
            <span className="tv-report-mono">{ticket.id}</span>
            {" · sent "}
            {formatDate(ticket.createdAt)}
          </div>
        </div>
        <span className={`tv-tpill ${status.tone}`}>{status.label}</span>
      </div>
      {status.line && <div className={`tv-ticket-line ${status.tone}`}>{status.line}</div>}
      <div className="tv-thread">
        {description && (
          <div className="tv-msg player">
            <small>You · {shortDateTime(ticket.createdAt)}</small>
            <p>{description}</p>
          </div>
        )}
        {messages.map((m, i) => (
          <div key={i} className={`tv-msg ${m.from === "player" ? "player" : "team"}`}>
            <small>{senderLine(m)}</small>
            {m.text ? <p>{m.text}</p> : <p className="tv-msg-note">Sent fresh logs.</p>}
          </div>
        ))}
        {!description && messages.length === 0 && <div className="tv-report-text">No messages yet.</div>}
      </div>
      {closed ? (
        <CloseOrReportNew onClose={onClose} onNew={onNew} />
      ) : (
        <>
          <label className="tv-report-label" htmlFor={`${titleId}-answer`}>
            Your answer
          </label>
          <textarea
            id={`${titleId}-answer`}
            className="tv-textarea tv-ticket-answer"
            rows={2}
            maxLength={2000}
            placeholder={ticket.status === "need-info" ? "Answer the team’s question" : "Anything to add? It still happens, something changed…"}
            value={answer}
            onChange={(e) => setAnswer(e.target.value)}
          />
          {error && <div className="tv-report-text tv-report-warn">{error}</div>}
          <div className="tv-dialog-btns">
            <button
              type="button"
              className={`tv-check tv-report-left${attachLogs ? " on" : ""}`}
              role="checkbox"
              aria-checked={attachLogs}
              onClick={() => setAttachLogs((on) => !on)}
            >
              <span className="tv-check-box">
                <Icon name="check" size={14} stroke={3.4} color="#241A05" />
              </span>
              Send fresh logs with it
            </button>
            <button type="button" className="secondary" onClick={onClose}>
              Close
            </button>
            <button type="button" className="tv-report-go" disabled={!canSendAnswer(answer, attachLogs, sending)} onClick={send}>
              {sending ? "Sending…" : "Send answer"}
            </button>
          </div>
        </>
      )}
    </>
  );
}

// The buttons under a view that takes no input: close, or begin a new report.
export function CloseOrReportNew(props: { onClose: () => void; onNew: () => void }) {
  return (
    <div className="tv-dialog-btns">
      <button type="button" className="secondary" onClick={props.onClose}>
        Close
      </button>
      <button type="button" className="tv-report-go" onClick={props.onNew}>
        Report a new problem
      </button>
    </div>
  );
}
