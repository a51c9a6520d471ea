// The problem-report dialog in Debian's Chromium against the fake back-end: each view of the
// form and its outcome, the list of reports and the threads, with a picture of each in
// e2e/artifacts/report/.
import { describe, expect, it } from "vitest";
import type { Page } from "puppeteer-core";
import { openPage, screenshot } from "./harness/browser";
import { defaultFixtures, type Fixtures } from "./fake";
import { useSite } from "./harness/site";

const site = useSite();

type Call = { cmd: string; args: Record<string, unknown> };

const mia = (text: string, at: string) => ({ from: "team", name: "Mia", text, at });
const tickets = [
  {
    id: "R-7c21d0",
    gameId: "city",
    category: "crash",
    categoryLabel: "The game crashed or froze",
    description: "It froze on the ferry to the old town, right after the loading screen.",
    createdAt: "2026-12-11T18:40:00Z",
    status: "need-info",
    fixedIn: "",
    updatedAt: "2026-12-12T09:10:00Z",
    messages: [
      mia("Thanks! Which graphics card does this PC have, and did it happen after the 1.4.2 update?", "2026-12-12T09:10:00Z"),
    ],
    unread: true,
  },
  {
    id: "R-5b9e44",
    gameId: "city",
    category: "download",
    categoryLabel: "Download or update problem",
    description: "The update stopped at 80 %.",
    createdAt: "2026-12-08T12:00:00Z",
    status: "fixed",
    fixedIn: "1.4.2",
    updatedAt: "2026-12-10T08:00:00Z",
    messages: [
      { from: "player", text: "", at: "2026-12-08T12:30:00Z" },
      mia("Found it: a mirror served an old chunk. Fixed for everyone now, the next update brings it in; sorry for the trouble and thanks for the logs!", "2026-12-10T08:00:00Z"),
    ],
    unread: false,
  },
  {
    id: "R-19aa03",
    gameId: "city",
    category: "other",
    categoryLabel: "",
    description: "",
    createdAt: "2026-11-30T07:15:00Z",
    status: "closed",
    fixedIn: "",
    updatedAt: "2026-12-01T07:15:00Z",
    messages: [{ from: "team", name: "", text: "We couldn't reproduce this one, so we're closing it.\nWrite again if it comes back.", at: "2026-12-01T07:15:00Z" }],
    unread: false,
  },
];

async function openApp(change: (f: Fixtures) => void = () => {}, prepare?: () => void, viewport = { width: 1280, height: 720 }) {
  const f = defaultFixtures();
  (f.misc as Record<string, unknown>).tickets = JSON.parse(JSON.stringify(tickets));
  change(f);
  // The main window's default size unless the test asks for another.
  const page = await openPage(site.browser, `${site.server.origin}/index.html`, { fake: f, prepare, viewport });
  await page.waitForFunction(() => !!window.__TARVO_FAKE__.shell());
  await page.waitForSelector("[data-page=home]");
  return page;
}

async function openAt(page: Page, start: Record<string, unknown>) {
  await page.evaluate((s) => window.__TARVO_FAKE__.shell().openReport(s), start);
  await page.waitForSelector(".tv-report");
}

const view = (page: Page, at: string) => page.waitForSelector(`[data-report-at=${at}]`);
const click = async (page: Page, label: string) =>
  (await page.waitForSelector(`::-p-xpath(//button[normalize-space(.)="${label}"])`))!.click();
const buttons = (page: Page) => page.$$eval(".tv-report .tv-dialog-btns button", (b) => b.map((x) => x.textContent));
const text = (page: Page, selector: string) => page.$eval(selector, (e) => e.textContent ?? "");
const calls = (page: Page, cmd: string): Promise<Call[]> =>
  page.evaluate((c) => window.__TARVO_FAKE__.calls().filter((x: Call) => x.cmd === c), cmd);
// The dialog's box fits in the window and nothing inside it is cut sideways.
const fits = (page: Page) =>
  page.$eval(".tv-report", (box) => {
    const r = box.getBoundingClientRect();
    return r.top >= 36 && r.bottom <= window.innerHeight && box.scrollWidth <= box.clientWidth;
  });

describe("form and outcome", () => {
  it("form with uploads: the chosen preset, the note's sentence, Your reports", async () => {
    const page = await openApp();
    await openAt(page, { at: "form", preset: "crash" });
    await page.type(".tv-report-desc", "It froze on the ferry, right after the loading screen.");
    await page.type(".tv-report-contact", "mia.player@example.com");
    expect(await text(page, ".tv-report-cat.on b")).toBe("The game crashed or froze");
    expect(await buttons(page)).toEqual(["Your reports", "Cancel", "Send report"]);
    expect(await text(page, ".tv-report-note")).toContain("Report a problem… in the More options menu (…) next to Play shows your reports.");
    expect(await fits(page)).toBe(true);
    await screenshot(page, "report", "form-upload");
    await page.close();
  });

  it("form at the window's minimum size: the box fits, Cancel and Send report show, the questions scroll", async () => {
    const page = await openApp(() => {}, undefined, { width: 1024, height: 640 });
    await openAt(page, { at: "form", preset: "crash" });
    expect(await fits(page)).toBe(true);
    const seen = await page.$eval(".tv-report", (box) => {
      const frame = box.getBoundingClientRect();
      const questions = box.querySelector(".tv-report-desc")!.parentElement!;
      return {
        boxScrolls: box.scrollHeight > box.clientHeight,
        questionsScroll: questions !== box && questions.scrollHeight > questions.clientHeight,
        shown: [...box.querySelectorAll(".tv-dialog-btns button")]
          .filter((b) => {
            const r = b.getBoundingClientRect();
            return r.top >= frame.top && r.bottom <= Math.min(frame.bottom, window.innerHeight);
          })
          .map((b) => b.textContent),
      };
    });
    expect(seen).toEqual({ boxScrolls: false, shown: ["Your reports", "Cancel", "Send report"], questionsScroll: true });
    await screenshot(page, "report", "form-minimum-window");
    // The last question scrolls into view above the buttons.
    await page.$eval(".tv-report-desc", (e) => e.parentElement!.scrollTo(0, e.parentElement!.scrollHeight));
    await page.click(".tv-report-contact");
    await page.keyboard.type("mia.player@example.com");
    expect(await page.$eval(".tv-report-contact", (e) => (e as HTMLInputElement).value)).toBe("mia.player@example.com");
    await screenshot(page, "report", "form-minimum-window-scrolled");
    await page.close();
  });

  it("form without uploads: Create report, disabled until a choice", async () => {
    const page = await openApp((f) => {
      f.misc.reportUpload = false;
      f.misc.tickets = [];
    });
    await openAt(page, { at: "form" });
    expect(await buttons(page)).toEqual(["Cancel", "Create report"]);
    expect(await page.$eval(".tv-report-go", (b) => [(b as HTMLButtonElement).disabled, b.getAttribute("title")])).toEqual([true, "Pick what happened first"]);
    expect(await text(page, ".tv-report-note")).not.toContain("We answer in the launcher");
    await page.hover(".tv-report-cat:nth-child(2)");
    await screenshot(page, "report", "form-local");
    await click(page, "Cancel");
    await page.waitForFunction(() => !document.querySelector(".tv-report"));
    await page.close();
  });

  it("working: the window stays usable; closed while sent, the outcome comes as a toast whose Show opens it", async () => {
    const page = await openApp((f) => void (f.misc.tickets = []), () => window.__TARVO_FAKE__.hold("report_problem"));
    await openAt(page, { at: "form", preset: "stuck-loading" });
    await page.type(".tv-report-desc", "  black screen ");
    await click(page, "Send report");
    await view(page, "working");
    expect(await text(page, ".tv-report-working")).toBe("Collecting the logs and sending them…");
    expect(await buttons(page)).toEqual(["Cancel sending", "Close"]);
    await screenshot(page, "report", "working");
    // A press and release on the scrim closes it; the report goes on being sent.
    await page.mouse.click(20, 60);
    await page.waitForFunction(() => !document.querySelector(".tv-report"));
    // Play, behind where the dialog was, takes the click.
    const play = await page.$eval(".tv-action", (b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!hit && b.contains(hit);
    });
    expect(play).toBe(true);
    await page.click(".tv-action");
    await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: Call) => c.cmd === "play"));
    await page.evaluate(() => window.__TARVO_FAKE__.release("report_problem"));
    const toast = await page.waitForSelector("::-p-xpath(//div[@class='tv-toast-title' and .='Report sent'])");
    expect(await toast!.evaluate((t) => t.parentElement!.querySelector(".tv-toast-body")!.textContent)).toBe(
      "Report number TV-1001. The team will answer here in the launcher.",
    );
    await screenshot(page, "report", "sent-while-closed-toast");
    expect((await calls(page, "report_problem"))[0].args).toEqual({
      gameId: "city",
      input: { category: "stuck-loading", description: "  black screen ", contact: "" },
      sendId: expect.stringMatching(/^send-/),
    });
    await click(page, "Show");
    await view(page, "done");
    expect(await text(page, ".tv-dialog-title")).toBe("Thanks, we got it");
    expect(await buttons(page)).toEqual(["Copy number", "Your reports", "Done"]);
    await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: Call) => c.cmd === "report_tickets"));
    await screenshot(page, "report", "done-sent");
    await click(page, "Your reports");
    await view(page, "list");
    await page.waitForSelector(".tv-ticket");
    expect(await page.$$eval(".tv-ticket small", (s) => s.map((x) => x.textContent!.split(" · ")[0]))).toEqual(["TV-1001"]);
    await page.close();
  });

  it("a report server that never answers: the title bar shows the send, Cancel sending stops it, the report is saved and not offered again", async () => {
    const page = await openApp((f) => {
      f.misc.tickets = [];
      f.misc.reportServerSilent = true;
    });
    await openAt(page, { at: "form", preset: "crash" });
    await click(page, "Send report");
    await view(page, "working");
    await click(page, "Close");
    await page.waitForFunction(() => !document.querySelector(".tv-report"));
    // The title bar says a report is on its way while its dialog is closed.
    expect(await text(page, ".tv-reportpill")).toBe("Sending report…");
    await screenshot(page, "report", "titlebar-sending");
    // Opened again, the dialog shows the report still being sent, with its Cancel.
    await openAt(page, { at: "form" });
    await view(page, "working");
    expect(await buttons(page)).toEqual(["Cancel sending", "Close"]);
    expect(await text(page, ".tv-report-working-note")).toBe(
      "You can close this and keep using the launcher: we’ll tell you when it’s sent. The report is saved on this PC either way.",
    );
    await screenshot(page, "report", "working-silent-server");
    await click(page, "Cancel sending");
    await view(page, "done");
    const sendId = (await calls(page, "report_problem"))[0].args.sendId;
    expect((await calls(page, "cancel_report")).map((c) => c.args)).toEqual([{ sendId }]);
    // The server read it whole before the cancel: the player is not sent to send it again.
    expect(await text(page, ".tv-dialog-title")).toBe("Sent, but not confirmed");
    expect(await text(page, ".tv-report-text")).toBe(
      "It wasn’t confirmed (you cancelled the sending after the whole report had reached the report server, before it answered). The server may already have it, so there’s no need to send it again. We saved it on your Desktop as Tarvo problem report R-5c0d1e.zip, in case the Palvenstra Games team asks for it.",
    );
    expect(await buttons(page)).toEqual(["Show file", "Copy number", "Done"]);
    expect(await page.$(".tv-reportpill")).toBeNull();
    await screenshot(page, "report", "done-not-confirmed");
    await page.close();
  });

  it("done with the report saved, not sent: warning, file name, the game's own team, Discord", async () => {
    const page = await openApp((f) => void (f.misc.tickets = []), () =>
      window.__TARVO_FAKE__.replace("report_problem", {
        id: "R-3f9a1c",
        path: "/home/player/Desktop/tarvo-report-R-3f9a1c-2026-12-13.zip",
        bytes: 48213,
        sent: false,
        sendError: "the report server could not be reached; check your internet connection",
        team: "Brightfall Studio",
        files: ["report.json"],
      }),
    );
    await openAt(page, { at: "form", preset: "wont-open" });
    const asked = (await calls(page, "report_tickets")).length;
    await click(page, "Send report");
    await view(page, "done");
    expect(await text(page, ".tv-dialog-title")).toBe("Your report wasn’t sent");
    expect(await text(page, ".tv-report-text")).toBe(
      "It couldn’t be sent (the report server could not be reached; check your internet connection). We saved it on your Desktop as tarvo-report-R-3f9a1c-2026-12-13.zip. Send that file to the Brightfall Studio team on Discord with the report number.",
    );
    expect(await buttons(page)).toEqual(["Show file", "Copy number", "Open Discord", "Done"]);
    await click(page, "Open Discord");
    await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: Call) => c.cmd === "open_url"));
    expect((await calls(page, "open_url"))[0].args).toEqual({ url: "https://discord.example/tarvo" });
    // An unsent report makes no ticket: the list is not asked for again.
    expect(await calls(page, "report_tickets")).toHaveLength(asked);
    await screenshot(page, "report", "done-unsent");
    await page.close();
  });

  it("failed: the back-end's sentence; Try again keeps the form", async () => {
    const page = await openApp(undefined, () =>
      window.__TARVO_FAKE__.reject("report_problem", "Can't create /home/player/.local/share/tarvo-launcher/reports: No space left on device"),
    );
    await openAt(page, { at: "form", preset: "download" });
    await page.type(".tv-report-desc", "Stuck at 80 %");
    await click(page, "Send report");
    await view(page, "failed");
    expect(await text(page, ".tv-dialog-body")).toBe("Can't create /home/player/.local/share/tarvo-launcher/reports: No space left on device");
    await screenshot(page, "report", "failed");
    await click(page, "Try again");
    await view(page, "form");
    expect(await page.$eval(".tv-report-desc", (e) => (e as HTMLTextAreaElement).value)).toBe("Stuck at 80 %");
    expect(await text(page, ".tv-report-cat.on b")).toBe("Download or update problem");
    await page.close();
  });
});

describe("tickets", () => {
  it("list: refreshed with force, rows with dot, preview and pill; a long preview ends in an ellipsis", async () => {
    const page = await openApp();
    await openAt(page, { at: "list" });
    await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: Call) => c.cmd === "refresh_tickets" && c.args.force === true));
    expect(await page.$$eval(".tv-ticket", (rows) =>
      rows.map((r) => [r.querySelector("b")!.textContent, r.querySelector(".tv-tpill")!.textContent, !!r.querySelector(".tv-ticket-dot")]),
    )).toEqual([
      ["The game crashed or froze", "Needs your answer", true],
      ["Download or update problem", "Fixed", false],
      ["Problem report", "Closed", false],
    ]);
    const cut = await page.$eval(".tv-ticket:nth-child(2) .tv-ticket-preview", (e) => e.scrollWidth > e.clientWidth && getComputedStyle(e).textOverflow);
    expect(cut).toBe("ellipsis");
    expect(await fits(page)).toBe(true);
    await screenshot(page, "report", "list");
    await page.close();
  });

  it("thread needing an answer: marked seen once, the tick on, an answer sent with its text", async () => {
    const page = await openApp();
    await openAt(page, { at: "list" });
    await page.click(".tv-ticket");
    await view(page, "ticket");
    await page.waitForFunction(() => window.__TARVO_FAKE__.calls().some((c: Call) => c.cmd === "mark_tickets_seen"));
    expect((await calls(page, "mark_tickets_seen")).map((c) => c.args)).toEqual([{ ids: ["R-7c21d0"] }]);
    expect(await page.$eval(".tv-check", (e) => e.getAttribute("aria-checked"))).toBe("true");
    expect(await text(page, ".tv-ticket-line")).toBe("We need a bit more information. Please answer below.");
    await page.type(".tv-ticket-answer", "A GeForce GTX 1060.\nYes, since 1.4.2.");
    expect(await fits(page)).toBe(true);
    await screenshot(page, "report", "thread-need-info");
    await click(page, "Send answer");
    await page.waitForFunction(() => (document.querySelector(".tv-ticket-answer") as HTMLTextAreaElement).value === "");
    expect((await calls(page, "answer_ticket")).map((c) => c.args)).toEqual([
      { ticketId: "R-7c21d0", text: "A GeForce GTX 1060.\nYes, since 1.4.2.", attachLogs: true },
    ]);
    expect(await page.$$eval(".tv-msg", (m) => m.length)).toBe(3);
    expect(await calls(page, "mark_tickets_seen")).toHaveLength(1);
    await page.close();
  });

  it("closed thread: no answer box; a new report from there", async () => {
    const page = await openApp();
    await openAt(page, { at: "ticket", id: "R-19aa03" });
    expect(await page.$(".tv-ticket-answer")).toBeNull();
    expect(await buttons(page)).toEqual(["Close", "Report a new problem"]);
    expect(await page.$$eval(".tv-msg small", (s) => s.map((x) => x.textContent))).toEqual(["Tarvo team · Dec 1, 7:15 AM"]);
    await screenshot(page, "report", "thread-closed");
    await click(page, "Report a new problem");
    await view(page, "form");
    await page.close();
  });

  it("a ticket that leaves the list while shown is gone", async () => {
    const page = await openApp(undefined, () => window.__TARVO_FAKE__.replace("mark_tickets_seen", []));
    await openAt(page, { at: "ticket", id: "R-7c21d0" });
    await page.waitForSelector("::-p-text(This report is gone)");
    expect(await buttons(page)).toEqual(["Your reports"]);
    await screenshot(page, "report", "gone");
    await page.close();
  });
});
