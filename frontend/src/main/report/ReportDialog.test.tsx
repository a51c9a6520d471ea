// The report dialog in jsdom against a fake bridge: sending a report, the list's refresh, the
// thread's mark-seen and answer box, and what closes the dialog.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { ReportDialog } from "./ReportDialog";
import type { ReportStart } from "./reportModel";
import { useReportSend } from "./useReportSend";
import { deferred, installFakeIpc, type FakeIpc, type Handler } from "../testing/fakeIpc";
import type { Ticket } from "../types";

let ipc: FakeIpc;
let shown: { tickets: Ticket[]; closed: number; setTickets: (t: Ticket[]) => void; told: unknown[] };
let told: unknown[] = [];

afterEach(() => {
  cleanup();
  ipc?.remove();
  told = [];
});

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

function Host(props: { start: ReportStart; upload: boolean; discord: string; tickets: Ticket[] }) {
  const [tickets, setTickets] = useState(props.tickets);
  const [open, setOpen] = useState(true);
  const sender = useReportSend({ onTickets: setTickets, dialogOpen: () => open, told: (send) => void told.push(send) });
  shown = { tickets, closed: open ? 0 : 1, setTickets, told };
  if (!open) return null;
  return (
    <ReportDialog
      gameId="city"
      start={props.start}
      upload={props.upload}
      discord={props.discord}
      tickets={tickets}
      onTickets={setTickets}
      onClose={() => setOpen(false)}
      sender={sender}
    />
  );
}

function mount(start: ReportStart, handlers: Record<string, Handler> = {}, options: { upload?: boolean; discord?: string; tickets?: Ticket[] } = {}) {
  ipc = installFakeIpc({
    report_tickets: () => shown.tickets,
    refresh_tickets: () => ({ tickets: shown.tickets, changed: [] }),
    mark_tickets_seen: (a) => shown.tickets.map((t) => ((a.ids as string[]).includes(t.id) ? { ...t, unread: false } : t)),
    ...handlers,
  });
  const props = { start, upload: options.upload ?? true, discord: options.discord ?? "", tickets: options.tickets ?? [] };
  const result = render(<Host {...props} />);
  return { rerender: (next: ReportStart) => result.rerender(<Host {...props} start={next} />) };
}

const view = () => document.querySelector("[data-report-at]")?.getAttribute("data-report-at") ?? "closed";
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const buttons = () => Array.from(document.querySelectorAll(".tv-dialog-btns button")).map((b) => b.textContent);
const ticket = (id: string, extra: Partial<Ticket> = {}): Ticket => ({
  id,
  categoryLabel: "The game crashed or froze",
  description: "It froze at the ferry.",
  createdAt: "2026-12-12T08:30:00Z",
  status: "need-info",
  fixedIn: "",
  messages: [{ from: "team", name: "Mia", text: "Which graphics card?", at: "2026-12-12T09:00:00Z" }],
  unread: false,
  ...extra,
});

describe("form", () => {
  it.each([
    ["a preset, uploads", { at: "form", preset: "crash" } as ReportStart, true, "Send report", false],
    ["no preset, uploads", { at: "form" } as ReportStart, true, "Send report", true],
    ["no preset, local", { at: "form" } as ReportStart, false, "Create report", true],
  ])("%s", (_name, start, upload, label, disabled) => {
    mount(start, {}, { upload });
    const go = button(label);
    expect(go.disabled).toBe(disabled);
    expect(go.title).toBe(disabled ? "Pick what happened first" : "");
    expect(screen.getAllByRole("radio").filter((r) => r.getAttribute("aria-checked") === "true").map((r) => r.textContent)).toEqual(
      disabled ? [] : ["The game crashed or frozeIt closed or stopped answering mid-game"],
    );
    expect(document.querySelector(".tv-report-note")!.textContent!.endsWith(" We answer in the launcher: Report a problem… in the More options menu (…) next to Play shows your reports.")).toBe(upload);
    // No tickets: no way to the list.
    expect(buttons()).toEqual(["Cancel", label]);
  });

  it("sends the texts as typed; a sent report asks for the tickets and shows done; Your reports opens the list", async () => {
    const made = deferred();
    mount({ at: "form" }, {
      report_problem: () => made.promise,
      report_tickets: () => [ticket("R-9f00aa")],
    });
    fireEvent.click(screen.getByRole("radio", { name: /Stuck on a loading screen/ }));
    fireEvent.change(document.querySelector(".tv-report-desc")!, { target: { value: "  black screen \n" } });
    fireEvent.change(document.querySelector(".tv-report-contact")!, { target: { value: " mia@example.com " } });
    fireEvent.click(button("Send report"));
    expect(view()).toBe("working");
    expect(screen.getByText("Collecting the logs and sending them…")).toBeTruthy();
    expect(buttons()).toEqual(["Cancel sending", "Close"]);
    await flush();
    expect(ipc.calls.at(-1)).toEqual([
      "report_problem",
      {
        gameId: "city",
        input: { category: "stuck-loading", description: "  black screen \n", contact: " mia@example.com " },
        sendId: expect.stringMatching(/^send-/),
      },
    ]);
    made.resolve({ id: "R-9f00aa", path: "/data/reports/R-9f00aa.zip", sent: true, sendError: null });
    await flush();
    expect(view()).toBe("done");
    expect(shown.tickets.map((t) => t.id)).toEqual(["R-9f00aa"]);
    expect(document.querySelector(".tv-report-id")!.textContent).toBe("R-9f00aa");
    expect(buttons()).toEqual(["Copy number", "Your reports", "Done"]);
    fireEvent.click(button("Your reports"));
    expect(view()).toBe("list");
  });

  it("an unsent report offers the file and Discord; Copy number reads Copied once written", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    mount({ at: "form", preset: "other" }, {
      report_problem: () => ({ id: "R-1", path: "/home/p/Desktop/R-1.zip", sent: false, sendError: null }),
      reveal_file: () => null,
      open_url: () => null,
    }, { upload: false, discord: "https://discord.example/tarvo" });
    fireEvent.click(button("Create report"));
    expect(screen.getByText("Collecting the logs…")).toBeTruthy();
    await flush();
    expect(ipc.count("report_tickets")).toBe(0);
    expect(document.querySelector(".tv-report-warn")).toBeNull();
    expect(buttons()).toEqual(["Show file", "Copy number", "Open Discord", "Done"]);
    fireEvent.click(button("Show file"));
    fireEvent.click(button("Open Discord"));
    fireEvent.click(button("Copy number"));
    await flush();
    expect(writeText).toHaveBeenCalledWith("R-1");
    expect(buttons()).toEqual(["Show file", "Copied", "Open Discord", "Done"]);
    expect(ipc.calls.slice(-2)).toEqual([
      ["reveal_file", { path: "/home/p/Desktop/R-1.zip" }],
      ["open_url", { url: "https://discord.example/tarvo" }],
    ]);
  });

  it("a report the server read whole but never confirmed is not offered for sending again", async () => {
    mount({ at: "form", preset: "other" }, {
      report_problem: () => ({ id: "R-6", path: "/home/p/Desktop/R-6.zip", sent: false, delivered: true, sendError: "the report server was reached but did not answer within 2 minutes" }),
    }, { discord: "https://discord.example/tarvo" });
    fireEvent.click(button("Send report"));
    await flush();
    expect(document.querySelector(".tv-dialog-title")!.textContent).toBe("Sent, but not confirmed");
    expect(buttons()).toEqual(["Show file", "Copy number", "Done"]);
  });

  it("a rejection shows the back-end's sentence; Try again returns to the filled-in form", async () => {
    mount({ at: "form" }, { report_problem: () => Promise.reject("unknown game 'city'"), open_logs_folder: () => null });
    fireEvent.click(screen.getByRole("radio", { name: /Something else/ }));
    fireEvent.change(document.querySelector(".tv-report-desc")!, { target: { value: "odd" } });
    fireEvent.click(button("Send report"));
    await flush();
    expect(view()).toBe("failed");
    expect(screen.getByText("The report couldn’t be made")).toBeTruthy();
    expect(screen.getByText("unknown game 'city'")).toBeTruthy();
    fireEvent.click(button("Open the launcher’s logs"));
    fireEvent.click(button("Try again"));
    expect(view()).toBe("form");
    expect((document.querySelector(".tv-report-desc") as HTMLTextAreaElement).value).toBe("odd");
    expect(screen.getByRole("radio", { name: /Something else/ }).getAttribute("aria-checked")).toBe("true");
  });
});

describe("list", () => {
  it("refreshes with force each time it opens; an answer after it was left is dropped", async () => {
    const answers: ReturnType<typeof deferred>[] = [];
    mount({ at: "list" }, {
      refresh_tickets: () => {
        const d = deferred();
        answers.push(d);
        return d.promise;
      },
    }, { tickets: [ticket("R-1")] });
    await flush();
    expect(ipc.calls.filter(([c]) => c === "refresh_tickets").map(([, a]) => a)).toEqual([{ force: true }]);
    fireEvent.click(button("Report a new problem"));
    answers[0].resolve({ tickets: [], changed: [] });
    await flush();
    expect(shown.tickets.map((t) => t.id)).toEqual(["R-1"]);
    fireEvent.click(button("Your reports"));
    await flush();
    expect(ipc.count("refresh_tickets")).toBe(2);
    answers[1].resolve({ tickets: [ticket("R-2")], changed: [] });
    await flush();
    expect(shown.tickets.map((t) => t.id)).toEqual(["R-2"]);
  });

  it("without uploads it is never refreshed; an empty list says so", () => {
    mount({ at: "list" }, {}, { upload: false });
    expect(ipc.count("refresh_tickets")).toBe(0);
    expect(screen.getByText("No reports yet.")).toBeTruthy();
  });

  it("rows: dot, title, number and date, preview and pill, all as text", () => {
    mount({ at: "list" }, {}, {
      upload: false,
      tickets: [
        ticket("R-1", { unread: true, categoryLabel: "", messages: [{ from: "team", name: "", text: "<b>Hi</b>", at: "" }] }),
        ticket("R-2", { status: "escalated", messages: [] }),
      ],
    });
    const rows = Array.from(document.querySelectorAll(".tv-ticket")).map((row) => ({
      unread: row.classList.contains("unread"),
      dot: row.querySelector(".tv-ticket-dot")?.getAttribute("aria-label") ?? null,
      text: Array.from(row.querySelectorAll("b, small, .tv-ticket-preview, .tv-tpill")).map((e) => e.textContent),
      pill: row.querySelector(".tv-tpill")!.className,
    }));
    expect(rows).toEqual([
      { unread: true, dot: "New", text: ["Problem report", "R-1 · Dec 12, 2026", "Tarvo team: <b>Hi</b>", "Needs your answer"], pill: "tv-tpill amber" },
      { unread: false, dot: null, text: ["The game crashed or froze", "R-2 · Dec 12, 2026", "", "escalated"], pill: "tv-tpill sky" },
    ]);
    expect(document.querySelector(".tv-ticket-preview b")).toBeNull();
  });
});

describe("thread", () => {
  it("an unread ticket is marked seen once per unread spell; a read one never", async () => {
    mount({ at: "ticket", id: "R-1" }, { mark_tickets_seen: () => new Promise(() => {}) }, { upload: false, tickets: [ticket("R-1", { unread: true }), ticket("R-2")] });
    await flush();
    expect(ipc.calls.filter(([c]) => c === "mark_tickets_seen").map(([, a]) => a)).toEqual([{ ids: ["R-1"] }]);
    // Still unread in a new list (the answer has not come): no second request.
    act(() => shown.setTickets([ticket("R-1", { unread: true }), ticket("R-2")]));
    await flush();
    expect(ipc.count("mark_tickets_seen")).toBe(1);
    // Seen, then unread again while shown: a new spell.
    act(() => shown.setTickets([ticket("R-1"), ticket("R-2")]));
    act(() => shown.setTickets([ticket("R-1", { unread: true }), ticket("R-2")]));
    await flush();
    expect(ipc.count("mark_tickets_seen")).toBe(2);
    fireEvent.click(button("Back to your reports"));
    fireEvent.click(screen.getByText("R-2").closest("button")!);
    await flush();
    expect(ipc.count("mark_tickets_seen")).toBe(2);
  });

  it("shows the status line, the description and the messages oldest first", () => {
    mount({ at: "ticket", id: "R-1" }, {}, {
      upload: false,
      tickets: [ticket("R-1", {
        messages: [
          { from: "team", name: "Mia", text: "Which graphics card?", at: "2026-12-12T09:00:00Z" },
          { from: "player", text: "", at: "2026-12-12T09:30:00Z" },
          { from: "team", text: "Thanks!\nFixed soon.", at: "2026-12-12T10:00:00Z" },
        ],
      })],
    });
    expect(document.querySelector(".tv-ticket-head")!.textContent).toBe("The game crashed or frozeR-1 · sent Dec 12, 2026Needs your answer");
    expect(document.querySelector(".tv-ticket-line")!.className).toBe("tv-ticket-line amber");
    const bubbles = Array.from(document.querySelectorAll(".tv-msg")).map((m) => [m.className, m.querySelector("small")!.textContent, m.querySelector("p")!.textContent]);
    expect(bubbles).toEqual([
      ["tv-msg player", "You · Dec 12, 8:30 AM", "It froze at the ferry."],
      ["tv-msg team", "Mia · Tarvo team · Dec 12, 9:00 AM", "Which graphics card?"],
      ["tv-msg player", "You · Dec 12, 9:30 AM", "Sent fresh logs."],
      ["tv-msg team", "Tarvo team · Dec 12, 10:00 AM", "Thanks!\nFixed soon."],
    ]);
    expect(screen.getByPlaceholderText("Answer the team’s question")).toBeTruthy();
    expect(screen.getByRole("checkbox").getAttribute("aria-checked")).toBe("true");
  });

  it.each([
    ["closed", [], "This report is closed. If it happens again, report a new problem.", ["Close", "Report a new problem"]],
    ["investigating", [], "The team is looking into it.", ["Send fresh logs with it", "Close", "Send answer"]],
    ["escalated", [], null, ["Send fresh logs with it", "Close", "Send answer"]],
  ])("status %s: line and buttons", (status, messages, line, expected) => {
    mount({ at: "ticket", id: "R-1" }, {}, { upload: false, tickets: [ticket("R-1", { status, messages, description: "" })] });
    expect(document.querySelector(".tv-ticket-line")?.textContent ?? null).toBe(line);
    expect(buttons()).toEqual(expected);
    expect(!!document.querySelector(".tv-ticket-answer")).toBe(status !== "closed");
    expect(screen.getByText("No messages yet.")).toBeTruthy();
  });

  it("Send answer: enabled by text or the tick; on success the ticket is replaced and the box cleared", async () => {
    const answered = deferred();
    mount({ at: "ticket", id: "R-1" }, { answer_ticket: () => answered.promise }, { tickets: [ticket("R-1", { status: "investigating" }), ticket("R-2")] });
    const send = () => button(document.querySelector(".tv-report-go")!.textContent!);
    const box = document.querySelector(".tv-ticket-answer") as HTMLTextAreaElement;
    expect(screen.getByRole("checkbox").getAttribute("aria-checked")).toBe("false");
    expect(send().disabled).toBe(true);
    fireEvent.change(box, { target: { value: "   " } });
    expect(send().disabled).toBe(true);
    fireEvent.click(screen.getByRole("checkbox"));
    expect(send().disabled).toBe(false);
    fireEvent.click(send());
    expect(send().textContent).toBe("Sending…");
    expect(send().disabled).toBe(true);
    await flush();
    expect(ipc.calls.at(-1)).toEqual(["answer_ticket", { ticketId: "R-1", text: "   ", attachLogs: true }]);
    const updated = ticket("R-1", { status: "investigating", messages: [{ from: "player", text: "", at: "2026-12-13T10:00:00Z" }] });
    answered.resolve(updated);
    await flush();
    expect(shown.tickets).toEqual([updated, ticket("R-2")]);
    expect(box.value).toBe("");
    expect(screen.getByRole("checkbox").getAttribute("aria-checked")).toBe("false");
    expect(send().textContent).toBe("Send answer");
    expect(send().disabled).toBe(true);
  });

  it("a rejected answer keeps the text and the tick and shows the sentence", async () => {
    mount({ at: "ticket", id: "R-1" }, { answer_ticket: () => Promise.reject("This report isn't on this computer any more.") }, { tickets: [ticket("R-1")] });
    const box = document.querySelector(".tv-ticket-answer") as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "A GTX 1060" } });
    fireEvent.click(button("Send answer"));
    await flush();
    expect(document.querySelector(".tv-report-warn")!.textContent).toBe("This report isn't on this computer any more.");
    expect(box.value).toBe("A GTX 1060");
    expect(screen.getByRole("checkbox").getAttribute("aria-checked")).toBe("true");
    expect(button("Send answer").disabled).toBe(false);
  });

  it("a ticket that leaves the list is gone; Your reports goes back to the list", () => {
    mount({ at: "ticket", id: "R-1" }, {}, { upload: false, tickets: [ticket("R-1")] });
    act(() => shown.setTickets([]));
    expect(screen.getByText("This report is gone")).toBeTruthy();
    expect(buttons()).toEqual(["Your reports"]);
    fireEvent.click(button("Your reports"));
    expect(view()).toBe("list");
  });

  it("Report a new problem clears the category and description but keeps the contact", async () => {
    mount({ at: "form", preset: "crash" }, { report_problem: () => ({ id: "R-1", path: "/r/R-1.zip", sent: true }) }, { tickets: [ticket("R-1", { status: "closed" })] });
    fireEvent.change(document.querySelector(".tv-report-desc")!, { target: { value: "froze" } });
    fireEvent.change(document.querySelector(".tv-report-contact")!, { target: { value: "mia" } });
    fireEvent.click(button("Your reports"));
    fireEvent.click(screen.getByText("R-1").closest("button")!);
    fireEvent.click(button("Report a new problem"));
    expect(view()).toBe("form");
    expect(screen.getAllByRole("radio").some((r) => r.getAttribute("aria-checked") === "true")).toBe(false);
    expect((document.querySelector(".tv-report-desc") as HTMLTextAreaElement).value).toBe("");
    expect((document.querySelector(".tv-report-contact") as HTMLInputElement).value).toBe("mia");
  });
});

describe("the dialog", () => {
  const scrim = () => document.querySelector(".tv-dialog-scrim")!;

  it("closes on a press and release both on the scrim, also while a report is sent, whose outcome is told then", async () => {
    const made = deferred();
    mount({ at: "form", preset: "crash" }, { report_problem: () => made.promise });
    fireEvent.mouseDown(document.querySelector(".tv-report")!);
    fireEvent.click(scrim());
    expect(view()).toBe("form");
    fireEvent.click(button("Send report"));
    fireEvent.mouseDown(scrim());
    fireEvent.click(scrim());
    expect(view()).toBe("closed");
    made.resolve({ id: "R-2", path: "/home/p/Desktop/R-2.zip", sent: false, sendError: "the report server could not be reached" });
    await flush();
    expect(shown.told).toEqual([expect.objectContaining({ at: "done", r: expect.objectContaining({ id: "R-2" }) })]);
    cleanup();
    mount({ at: "list" }, {}, { upload: false });
    fireEvent.mouseDown(scrim());
    fireEvent.click(scrim());
    expect(view()).toBe("closed");
  });

  it("Cancel sending asks the launcher to stop that send; the saved report then says it was cancelled", async () => {
    const made = deferred();
    mount({ at: "form", preset: "crash" }, { report_problem: () => made.promise, cancel_report: () => null });
    fireEvent.click(button("Send report"));
    await flush();
    const sendId = (ipc.calls.find(([cmd]) => cmd === "report_problem")![1] as { sendId: string }).sendId;
    fireEvent.click(button("Cancel sending"));
    await flush();
    expect(ipc.calls.at(-1)).toEqual(["cancel_report", { sendId }]);
    expect(button("Cancelling…").disabled).toBe(true);
    made.resolve({ id: "R-3", path: "/home/p/Desktop/R-3.zip", sent: false, cancelled: true, sendError: "you cancelled the sending", team: "Brightfall Studio" });
    await flush();
    expect(view()).toBe("done");
    // Shown here, the outcome is not told again in a toast.
    expect(shown.told).toEqual([]);
    expect(document.querySelector(".tv-dialog-title")!.textContent).toBe("Sending cancelled");
    expect(document.querySelector(".tv-report-text")!.textContent).toBe(
      "We saved it on your Desktop as R-3.zip. Send that file to the Brightfall Studio team with the report number.",
    );
  });

  it("a new start handed in while open keeps the current view", () => {
    const { rerender } = mount({ at: "form" }, {}, { upload: false, tickets: [ticket("R-1")] });
    rerender({ at: "ticket", id: "R-1" });
    expect(view()).toBe("form");
  });
});
