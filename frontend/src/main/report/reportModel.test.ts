// The report dialog's texts as tables: the done view's sentences, the list preview, the thread's
// sender lines and when an answer can be sent.
import { expect, it } from "vitest";
import { canSendAnswer, doneTexts, fileName, sendToast, senderLine, shortDateTime, ticketPreview } from "./reportModel";

const sentence = (r: Parameters<typeof doneTexts>[0], discord = "") => {
  const t = doneTexts(r, discord);
  return { title: `${t.ok ? "✓" : "!"} ${t.title}`, text: t.sentText ?? `${t.warn ?? ""}${t.before}[${t.file}]${t.after}` };
};

it.each([
  [
    "sent",
    { id: "R-1a2b3c", path: "/home/p/.local/share/tarvo-launcher/reports/R-1a2b3c.zip", sent: true, sendError: null },
    "https://discord.example/tarvo",
    "✓ Thanks, we got it",
    "The team will look at it and answer here. When they do, the More options button (…) next to Play gets a dot: choose Report a problem… there to see your reports, our messages and to answer.",
  ],
  [
    "unsent, on the desktop, no Discord",
    { id: "R-1", path: "/home/p/Desktop/R-1.zip", sent: false, sendError: null },
    "",
    "✓ Your report is ready",
    "We saved it on your Desktop as [R-1.zip]. Send that file to the Tarvo team with the report number.",
  ],
  [
    "unsent with the upload's error and Discord",
    { id: "R-1", path: "/home/p/Desktop/R-1.zip", sent: false, sendError: "the report server could not be reached; check your internet connection" },
    "https://discord.example/tarvo",
    "! Your report wasn’t sent",
    "It couldn’t be sent (the report server could not be reached; check your internet connection). We saved it on your Desktop as [R-1.zip]. Send that file to the Tarvo team on Discord with the report number.",
  ],
  [
    "unsent, in the download folder",
    { id: "R-2", path: "/home/p/Downloads/R-2.zip", sent: false },
    "",
    "✓ Your report is ready",
    "We saved it in /home/p/Downloads as [R-2.zip]. Send that file to the Tarvo team with the report number.",
  ],
  [
    "unsent, in the reports folder",
    { id: "R-3", path: "/home/p/.local/share/tarvo-launcher/reports/R-3.zip", sent: false, sendError: "the report server had a problem on its side" },
    "https://discord.example/tarvo",
    "! Your report wasn’t sent",
    "It couldn’t be sent (the report server had a problem on its side). We saved it in /home/p/.local/share/tarvo-launcher/reports as [R-3.zip]. Send that file to the Tarvo team on Discord with the report number.",
  ],
  [
    "unsent, a path with backslashes",
    { id: "R-4", path: "C:\\Users\\p\\Desktop\\R-4.zip", sent: false },
    "",
    "✓ Your report is ready",
    "We saved it on your Desktop as [R-4.zip]. Send that file to the Tarvo team with the report number.",
  ],
  [
    "cancelled before it went out, named by its team",
    { id: "R-5", path: "/home/p/Desktop/R-5.zip", sent: false, sendError: "you cancelled the sending", cancelled: true, team: "Brightfall Studio" },
    "",
    "! Sending cancelled",
    "We saved it on your Desktop as [R-5.zip]. Send that file to the Brightfall Studio team with the report number.",
  ],
  // The server read it whole: no invitation to send it again, not even on Discord.
  [
    "went out whole, no answer",
    { id: "R-6", path: "/home/p/Desktop/R-6.zip", sent: false, sendError: "the report server was reached but did not answer within 2 minutes", delivered: true },
    "https://discord.example/tarvo",
    "! Sent, but not confirmed",
    "It wasn’t confirmed (the report server was reached but did not answer within 2 minutes). The server may already have it, so there’s no need to send it again. We saved it on your Desktop as [R-6.zip], in case the Tarvo team asks for it.",
  ],
  [
    "went out whole, cancelled while waiting for the answer",
    { id: "R-7", path: "/home/p/Desktop/R-7.zip", sent: false, sendError: "you cancelled the sending after the whole report had reached the report server, before it answered", cancelled: false, delivered: true },
    "",
    "! Sent, but not confirmed",
    "It wasn’t confirmed (you cancelled the sending after the whole report had reached the report server, before it answered). The server may already have it, so there’s no need to send it again. We saved it on your Desktop as [R-7.zip], in case the Tarvo team asks for it.",
  ],
])("done: %s", (_name, r, discord, title, text) => {
  expect(sentence(r, discord)).toEqual({ title, text });
});

// The toast for an outcome that came while the dialog was closed: the dialog's title, and what
// to do with the saved file.
it.each([
  ["sent", { at: "done", r: { id: "TV-1", path: "/r/TV-1.zip", sent: true } }, ["ok", "Report sent", "Report number TV-1. The team will answer here in the launcher."]],
  ["not sent", { at: "done", r: { id: "R-1", path: "/home/p/Desktop/R-1.zip", sent: false, sendError: "the report server had a problem on its side" } },
    ["info", "Your report wasn’t sent", "It couldn’t be sent (the report server had a problem on its side). We saved it on your Desktop as R-1.zip."]],
  ["cancelled", { at: "done", r: { id: "R-2", path: "/home/p/Desktop/R-2.zip", sent: false, sendError: "you cancelled the sending", cancelled: true } },
    ["info", "Sending cancelled", "We saved it on your Desktop as R-2.zip."]],
  ["went out whole", { at: "done", r: { id: "R-3", path: "/home/p/Desktop/R-3.zip", sent: false, sendError: "the report server was reached but did not answer within 2 minutes", delivered: true } },
    ["info", "Sent, but not confirmed", "The server may already have report R-3, so there’s no need to send it again. We saved it on your Desktop as R-3.zip."]],
  ["made without uploads", { at: "done", r: { id: "R-4", path: "/home/p/Desktop/R-4.zip", sent: false, sendError: null } },
    ["ok", "Your report is ready", "We saved it on your Desktop as R-4.zip."]],
  ["not made", { at: "failed", message: "Can't create /r: No space left on device" }, ["err", "The report couldn’t be made", "Can't create /r: No space left on device"]],
] as const)("toast: %s", (_name, outcome, [tone, title, body]) => {
  expect(sendToast(outcome as Parameters<typeof sendToast>[0])).toEqual({ tone, title, body });
});

it.each([
  ["/a/b/R-1.zip", "R-1.zip"],
  ["C:\\a\\b\\R-1.zip", "R-1.zip"],
  ["C:\\a/b\\R-1.zip", "R-1.zip"],
  ["R-1.zip", "R-1.zip"],
])("fileName(%j) is %j", (path, name) => {
  expect(fileName(path)).toBe(name);
});

const team = (text: string, name = "") => ({ from: "team", name, text, at: "2026-12-13T09:05:00Z" });
const player = (text: string) => ({ from: "player", text, at: "2026-12-13T10:00:00Z" });

it.each([
  ["the newest team message with its sender", [team("first", "Mia"), team("second", "Mia"), player("mine")], "Mia: second"],
  ["a team message without a name", [team("Which GPU?")], "Tarvo team: Which GPU?"],
  ["no team message: the status line", [player("mine")], "We need a bit more information. Please answer below."],
])("preview: %s", (_name, messages, preview) => {
  expect(ticketPreview({ id: "R-1", status: "need-info", messages })).toBe(preview);
});

it("preview of an unknown status without team messages is empty", () => {
  expect(ticketPreview({ id: "R-1", status: "escalated", messages: [player("x")] })).toBe("");
});

it.each([
  [player("x"), "You · Dec 13, 10:00 AM"],
  [team("x", "Mia"), "Mia · Tarvo team · Dec 13, 9:05 AM"],
  [team("x"), "Tarvo team · Dec 13, 9:05 AM"],
])("sender line of %j", (message, line) => {
  expect(senderLine(message)).toBe(line);
});

it.each([
  ["", ""],
  ["not a date", ""],
  ["2026-01-02T23:59:00Z", "Jan 2, 11:59 PM"],
])("shortDateTime(%j) is %j", (text, shown) => {
  expect(shortDateTime(text)).toBe(shown);
});

it.each([
  ["", false, false, false],
  ["   \n", false, false, false],
  ["   ", true, false, true],
  ["", true, false, true],
  ["It still crashes", false, false, true],
  ["It still crashes", true, true, false],
  ["", true, true, false],
])("answer %j, logs %s, sending %s: can send %s", (text, logs, sending, can) => {
  expect(canSendAnswer(text, logs, sending)).toBe(can);
});
