import { expect, it } from "vitest";
import { channelLabel, phaseLabel, ticketStatus } from "./labels";

it.each([
  [{ status: "new" }, "Received", "sky", "We got your report. The team will look at it soon."],
  [{ status: "investigating" }, "Looking into it", "sky", "The team is looking into it."],
  [{ status: "need-info" }, "Needs your answer", "amber", "We need a bit more information. Please answer below."],
  [{ status: "fixed", fixedIn: "1.5.0" }, "Fixed", "mint", "Fixed in game version 1.5.0. Update the game when the launcher offers it."],
  [{ status: "fixed", fixedIn: "" }, "Fixed", "mint", "Fixed. The fix comes with a game update."],
  [{ status: "closed" }, "Closed", "muted", "This report is closed. If it happens again, report a new problem."],
  [{ status: "escalated" }, "escalated", "sky", ""],
  [{ status: "" }, "Received", "sky", ""],
])("ticketStatus(%j)", (ticket, label, tone, line) => {
  expect(ticketStatus(ticket)).toEqual({ label, tone, line });
});

it.each([
  ["live", "Live"],
  ["qa", "QA"],
  ["beta", "Beta"],
  ["", ""],
])("channelLabel(%j) is %j", (channel, label) => {
  expect(channelLabel(channel)).toBe(label);
});

// A move downloads and updates nothing: its copying phase is not called an update.
it.each([
  ["move", "applying", "Copying the game"],
  ["move", "carrying", "Moving your files"],
  ["move", "verifying", "Verifying files"],
  ["update", "applying", "Applying update"],
  [undefined, "unpacking", "unpacking"],
])("phaseLabel(%j, %j) is %j", (job, phase, label) => {
  expect(phaseLabel(job, phase)).toBe(label);
});
