// Words for the progress phases and job kinds, shared by the main window and the pet.

export const phaseLabels: Record<string, string> = {
  preparing: "Preparing",
  downloading: "Downloading",
  applying: "Applying update",
  verifying: "Verifying files",
  finalizing: "Finalizing",
  done: "Finalizing",
  // A move's end carrying the player's own files into the new folder.
  carrying: "Moving your files",
};

// A move copies the game from its old folder: its engine phase is no update of the game.
const movePhaseLabels: Record<string, string> = {
  applying: "Copying the game",
};

// The phase line of a job: its kind's own word for the phase where it has one.
export function phaseLabel(job: string | undefined, phase: string): string {
  return (job === "move" ? movePhaseLabels[phase] : undefined) ?? phaseLabels[phase] ?? phase;
}

// The progress card's heading.
export const jobLabels: Record<string, string> = {
  install: "Installing",
  update: "Updating",
  repair: "Repairing files",
  move: "Moving",
};

// The short word of the title bar's pill and the pet.
export const jobWords: Record<string, string> = {
  install: "Installing",
  update: "Updating",
  repair: "Repairing",
  move: "Moving",
};

export interface TicketStatus {
  label: string;
  // The pill's and the status line's colour class.
  tone: "sky" | "amber" | "mint" | "muted";
  // The status line; empty for a status this launcher does not know.
  line: string;
}

// A ticket's status as the player reads it (report dialog and the shell's ticket toasts).
export function ticketStatus(ticket: { status?: string | null; fixedIn?: string | null }): TicketStatus {
  switch (ticket.status) {
    case "new":
      return { label: "Received", tone: "sky", line: "We got your report. The team will look at it soon." };
    case "investigating":
      return { label: "Looking into it", tone: "sky", line: "The team is looking into it." };
    case "need-info":
      return { label: "Needs your answer", tone: "amber", line: "We need a bit more information. Please answer below." };
    case "fixed":
      return {
        label: "Fixed",
        tone: "mint",
        line: ticket.fixedIn
          ? `Fixed in game version ${ticket.fixedIn}. Update the game when the launcher offers it.`
          : "Fixed. The fix comes with a game update.",
      };
    case "closed":
      return { label: "Closed", tone: "muted", line: "This report is closed. If it happens again, report a new problem." };
    default:
      return { label: ticket.status || "Received", tone: "sky", line: "" };
  }
}

// A channel's name as the player reads it: the two known ones by name, any other id with its
// first character upper-cased.
export function channelLabel(channel: string): string {
  if (channel === "live") return "Live";
  if (channel === "qa") return "QA";
  return channel.charAt(0).toUpperCase() + channel.slice(1);
}
