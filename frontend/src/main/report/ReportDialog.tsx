import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { formatDate, ticketStatus } from "../../rail";
import { api } from "../api";
import { Icon, type IconName } from "../Icon";
import type { Ticket } from "../types";
import { CloseOrReportNew, TicketThread } from "./TicketThread";
import { doneTexts, reportCategories, ticketPreview, ticketTitle, type ReportResult, type ReportStart } from "./reportModel";
import type { ReportSend, ReportSender } from "./useReportSend";

export interface ReportDialogProps {
  gameId: string;
  // Read when the dialog opens; a later start leaves the view as it is.
  start: ReportStart;
  // The report web API takes uploads: changes texts and refreshes the list from the server.
  upload: boolean;
  // The game's Discord link; empty for none.
  discord: string;
  tickets: Ticket[];
  onTickets: (tickets: Ticket[]) => void;
  onClose: () => void;
  // The shell's report send: the one being sent outlives the dialog.
  sender: ReportSender;
}

type View =
  | { at: "form" }
  | { at: "working" }
  | { at: "done"; r: ReportResult }
  | { at: "failed"; message: string }
  | { at: "list" }
  | { at: "ticket"; id: string };

const tiles: Record<"bug" | "check" | "alert", { color: string; soft: string }> = {
  bug: { color: "#FF7B6E", soft: "rgba(255,123,110,0.14)" },
  check: { color: "#5DDDA8", soft: "rgba(93,221,168,0.14)" },
  alert: { color: "#F5A95B", soft: "rgba(245,169,91,0.14)" },
};

function Head(props: { icon: keyof typeof tiles; titleId: string; title: string; children?: ReactNode }) {
  const tile = tiles[props.icon];
  return (
    <div className="tv-report-head">
      <div className="tv-tile-icon" style={{ background: tile.soft, color: tile.color }}>
        <Icon name={props.icon as IconName} size={22} />
      </div>
      <div className="tv-report-head-text">
        <div className="tv-dialog-title" id={props.titleId}>
          {props.title}
        </div>
        {props.children !== undefined && <div className="tv-dialog-body">{props.children}</div>}
      </div>
    </div>
  );
}

// The view of a finished send.
function outcomeView(send: ReportSend): View | null {
  if (send.at === "done") return { at: "done", r: send.r };
  if (send.at === "failed") return { at: "failed", message: send.message };
  return null;
}

// Where the dialog opens: at the report being sent whatever the start, at the last outcome for
// the "send" start, else at the start.
function firstView(start: ReportStart, send: ReportSend | null): View {
  if (send?.at === "sending") return { at: "working" };
  if (start.at === "send") return (send && outcomeView(send)) ?? { at: "form" };
  return start.at === "form" ? { at: "form" } : start;
}

// The "Report a problem" dialog: the form that makes a report, its outcome, and the player's
// tickets with their threads. Mounted by App while a report start is set; its state lives as
// long as it is open, the send's in the shell (`sender`), so the player may close the dialog
// while a report is sent, or cancel the sending. Runs on the UI thread; command answers
// arrive later.
export function ReportDialog({ gameId, start, upload, discord, tickets, onTickets, onClose, sender }: ReportDialogProps) {
  const titleId = useId();
  const send = sender.send;
  // The fields of the report being sent, or of the outcome shown, else a fresh form.
  const [fields] = useState(() => (send && (send.at === "sending" || start.at === "send") ? send.input : null));
  const [category, setCategory] = useState(() => fields?.category ?? (start.at === "form" ? start.preset ?? "" : ""));
  const [description, setDescription] = useState(fields?.description ?? "");
  const [contact, setContact] = useState(fields?.contact ?? "");
  const [view, setView] = useState<View>(() => firstView(start, send));
  const [copied, setCopied] = useState(false);
  const pressedOnScrim = useRef(false);
  const box = useRef<HTMLDivElement>(null);
  const onTicketsRef = useRef(onTickets);
  onTicketsRef.current = onTickets;

  useEffect(() => {
    box.current?.focus({ preventScroll: true });
  }, []);

  // Each visit to the list asks the server again; an answer after the visit ended is dropped.
  const listShown = view.at === "list";
  useEffect(() => {
    if (!listShown || !upload) return;
    let live = true;
    api.refreshTickets(true).then(
      (answer) => {
        const list = (answer as { tickets?: unknown } | null)?.tickets;
        if (live && Array.isArray(list)) onTicketsRef.current(list as Ticket[]);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [listShown, upload]);

  // The send's outcome replaces the working view; shown here, the send is over.
  const working = view.at === "working";
  const { seen } = sender;
  useEffect(() => {
    if (!working) return;
    if (!send) {
      setView({ at: "form" });
      return;
    }
    const outcome = outcomeView(send);
    if (!outcome) return;
    setView(outcome);
    seen();
  }, [working, send, seen]);
  // An outcome opened from the shell's toast is shown now: the send is over.
  useEffect(() => {
    if (start.at === "send") seen();
    // Only as the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const sendReport = () => {
    setView({ at: "working" });
    sender.start(gameId, { category, description, contact });
  };

  const startNew = () => {
    setCategory("");
    setDescription("");
    setCopied(false);
    setView({ at: "form" });
  };

  const copyNumber = (id: string) => {
    try {
      navigator.clipboard.writeText(id).then(
        () => setCopied(true),
        () => {},
      );
    } catch {
      // No clipboard: nothing changes.
    }
  };

  let content: ReactNode;
  switch (view.at) {
    case "form": {
      const ready = category !== "";
      content = (
        <>
          <Head icon="bug" titleId={titleId} title="Report a problem">
            Tell us what went wrong. The game’s logs go with it, so we can see why.
          </Head>
          <div className="tv-report-scroll">
            <div className="tv-report-label">What happened?</div>
            <div className="tv-report-cats" role="radiogroup" aria-label="What happened?">
              {reportCategories.map((c) => (
                <button
                  key={c.id}
                  type="button"
                  role="radio"
                  aria-checked={category === c.id}
                  className={`tv-report-cat${category === c.id ? " on" : ""}`}
                  onClick={() => setCategory(c.id)}
                >
                  <b>{c.label}</b>
                  <small>{c.hint}</small>
                </button>
              ))}
            </div>
            <label className="tv-report-label" htmlFor={`${titleId}-desc`}>
              Tell us more <em>(optional)</em>
            </label>
            <textarea
              id={`${titleId}-desc`}
              className="tv-textarea tv-report-desc"
              rows={2}
              maxLength={2000}
              placeholder="What were you doing when it happened? Anything on the screen?"
              value={description}
              onChange={(e) => setDescription(e.target.value)}
            />
            <label className="tv-report-label" htmlFor={`${titleId}-contact`}>
              How can we reach you? <em>(optional)</em>
            </label>
            <input
              id={`${titleId}-contact`}
              className="tv-input tv-report-contact"
              type="text"
              maxLength={200}
              placeholder="Email or Discord name"
              value={contact}
              onChange={(e) => setContact(e.target.value)}
            />
            <div className="tv-report-note">
              Includes the game’s logs from your last two sessions, the launcher’s log, recent crash reports and your PC’s
              basics (system, graphics card, memory, free space). Passwords and login tokens are taken out.
              {upload && " We answer in the launcher: Report a problem… in the More options menu (…) next to Play shows your reports."}
            </div>
          </div>
          <div className="tv-dialog-btns">
            {tickets.length > 0 && (
              <button type="button" className="secondary tv-report-left" onClick={() => setView({ at: "list" })}>
                Your reports
              </button>
            )}
            <button type="button" className="secondary" onClick={onClose}>
              Cancel
            </button>
            <button
              type="button"
              className="tv-report-go"
              disabled={!ready}
              title={ready ? undefined : "Pick what happened first"}
              onClick={sendReport}
            >
              {upload ? "Send report" : "Create report"}
            </button>
          </div>
        </>
      );
      break;
    }
    case "working": {
      const cancelling = send?.at === "sending" && send.cancelling;
      content = (
        <>
          <div className="tv-report-working" role="status">
            <Icon name="spin" size={28} className="tv-spin" />
            <span id={titleId}>{upload ? "Collecting the logs and sending them…" : "Collecting the logs…"}</span>
          </div>
          <div className="tv-report-text tv-report-working-note">
            {upload
              ? "You can close this and keep using the launcher: we’ll tell you when it’s sent. The report is saved on this PC either way."
              : "You can close this and keep using the launcher: we’ll tell you when the report is ready."}
          </div>
          <div className="tv-dialog-btns">
            {upload && (
              <button type="button" className="secondary" disabled={cancelling} onClick={sender.cancel}>
                {cancelling ? "Cancelling…" : "Cancel sending"}
              </button>
            )}
            <button type="button" className="tv-report-go" onClick={onClose}>
              Close
            </button>
          </div>
        </>
      );
      break;
    }
    case "done": {
      const r = view.r;
      const t = doneTexts(r, discord);
      content = (
        <>
          <Head icon={t.ok ? "check" : "alert"} titleId={titleId} title={t.title}>
            Report number <b className="tv-report-id">{r.id}</b>
          </Head>
          <div className="tv-report-text">
            {t.sentText ?? (
              <>
                {t.warn && <span className="tv-report-warn">{t.warn}</span>}
                {t.before}
                <code>{t.file}</code>
                {t.after}
              </>
            )}
          </div>
          <div className="tv-dialog-btns">
            {!r.sent && (
              <button type="button" className="secondary" onClick={() => void api.revealFile(r.path).catch(() => {})}>
                Show file
              </button>
            )}
            <button type="button" className="secondary" onClick={() => copyNumber(r.id)}>
              {copied ? "Copied" : "Copy number"}
            </button>
            {/* A report the server may already hold is not offered for sending again. */}
            {!r.sent && r.delivered !== true && discord && (
              <button type="button" className="secondary" onClick={() => void api.openUrl(discord).catch(() => {})}>
                Open Discord
              </button>
            )}
            {r.sent && (
              <button type="button" className="secondary" onClick={() => setView({ at: "list" })}>
                Your reports
              </button>
            )}
            <button type="button" className="tv-report-go" onClick={onClose}>
              Done
            </button>
          </div>
        </>
      );
      break;
    }
    case "failed":
      content = (
        <>
          <Head icon="alert" titleId={titleId} title="The report couldn’t be made">
            {view.message}
          </Head>
          <div className="tv-dialog-btns">
            <button type="button" className="secondary" onClick={() => void api.openLogsFolder().catch(() => {})}>
              Open the launcher’s logs
            </button>
            <button type="button" className="tv-report-go" onClick={() => setView({ at: "form" })}>
              Try again
            </button>
          </div>
        </>
      );
      break;
    case "list":
      content = (
        <>
          <Head icon="bug" titleId={titleId} title="Your reports">
            The team answers here. Fixed and closed reports leave this list after 30 days.
          </Head>
          {tickets.length === 0 ? (
            <div className="tv-report-text">No reports yet.</div>
          ) : (
            <div className="tv-tickets">
              {tickets.map((t) => {
                const status = ticketStatus(t);
                return (
                  <button
                    key={t.id}
                    type="button"
                    className={`tv-ticket${t.unread === true ? " unread" : ""}`}
                    onClick={() => setView({ at: "ticket", id: t.id })}
                  >
                    <span className="tv-ticket-main">
                      <b>
                        {t.unread === true && <span className="tv-ticket-dot" role="img" aria-label="New" />}
                        {ticketTitle(t)}
                      </b>
                      <small>
                        <span className="tv-report-mono">{t.id}</span>
                        {" · "}
                        {formatDate(t.createdAt)}
                      </small>
                      <span className="tv-ticket-preview">{ticketPreview(t)}</span>
                    </span>
                    <span className={`tv-tpill ${status.tone}`}>{status.label}</span>
                  </button>
                );
              })}
            </div>
          )}
          <CloseOrReportNew onClose={onClose} onNew={startNew} />
        </>
      );
      break;
    case "ticket": {
      const ticket = tickets.find((t) => t.id === view.id);
      content = ticket ? (
        <TicketThread
          key={ticket.id}
          ticket={ticket}
          tickets={tickets}
          titleId={titleId}
          onBack={() => setView({ at: "list" })}
          onClose={onClose}
          onNew={startNew}
          onTickets={onTickets}
        />
      ) : (
        <>
          <div className="tv-dialog-title" id={titleId}>
            This report is gone
          </div>
          <div className="tv-dialog-btns">
            <button type="button" className="tv-report-go" onClick={() => setView({ at: "list" })}>
              Your reports
            </button>
          </div>
        </>
      );
      break;
    }
  }

  return (
    <div
      className="tv-dialog-scrim"
      onMouseDown={(e) => (pressedOnScrim.current = e.target === e.currentTarget)}
      onClick={(e) => {
        const both = e.target === e.currentTarget && pressedOnScrim.current;
        pressedOnScrim.current = false;
        if (both) onClose();
      }}
    >
      <div
        className="tv-dialog tv-report"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        ref={box}
        data-report-at={view.at}
      >
        {content}
      </div>
    </div>
  );
}
