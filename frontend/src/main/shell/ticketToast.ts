import { ticketStatus } from "../../rail";
import type { Ticket } from "../types";

const longest = 140;

// The toast for a ticket the report server changed: its number and status label, and the
// newest message from the team (else the status line), cut to 139 characters and "…" when
// longer than 140.
export function ticketToast(ticket: Ticket): { title: string; text: string } {
  const status = ticketStatus(ticket);
  const messages = Array.isArray(ticket.messages) ? ticket.messages : [];
  const team = [...messages].reverse().find((m) => m && m.from !== "player");
  const full = team ? String(team.text ?? "") : status.line;
  const chars = Array.from(full);
  const text = chars.length > longest ? `${chars.slice(0, longest - 1).join("")}…` : full;
  return { title: `Your report ${ticket.id}: ${status.label}`, text };
}
