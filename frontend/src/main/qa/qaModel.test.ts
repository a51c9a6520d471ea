// The build tools' texts and rules: the state line, the size line, what follows a switch and a
// check, the copied build info and when the new-build notice shows.
import { describe, expect, it } from "vitest";
import { gameView } from "../testing/fakeIpc";
import type { GameView } from "../types";
import {
  afterSwitch,
  blockedReason,
  buildInfoText,
  channelBuildName,
  checkToast,
  estimateLine,
  noticeShown,
  stateLine,
  type BuildRow,
} from "./qaModel";

const MB = 1e6;
const GB = 1e9;
const newer = { buildId: "b-0430", version: "1.6.0-qa.2", title: "Night trains", releasedAt: "2026-12-12T18:30:00Z" };

function game(state: Record<string, unknown>, extra: Record<string, unknown> = {}): GameView {
  return gameView("city", state, { channel: "qa", ...extra }) as GameView;
}

describe("state line", () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>, string]>([
    ["working, rounded half up", { kind: "working", job: "update", progress: { percent: 45.5 } }, { latest: { buildId: "b-0420", version: "1.5.0" } }, "Switching to 1.5.0… 46%"],
    ["working, rounded down", { kind: "working", job: "update", progress: { percent: 45.49 } }, {}, "Switching to 1.4.2… 45%"],
    ["working without a latest build or progress", { kind: "working", job: "install" }, { latest: null }, "Switching… 0%"],
    ["paused", { kind: "paused", job: "update" }, {}, "Download paused (resume it on the right)"],
    // A move switches to no build and downloads nothing.
    ["a move", { kind: "working", job: "move", progress: { phase: "applying", percent: 40 } }, {}, "Moving the game… 40%"],
    ["a move carrying the player's files", { kind: "working", job: "move", progress: { phase: "carrying", percent: 100 } }, {}, "Moving the game… bringing your files along"],
    ["a paused move", { kind: "paused", job: "move" }, {}, "Move paused (resume it on the right)"],
    ["update available", { kind: "updateAvailable", latestVersion: "1.5.0", downloadBytes: 700 * MB }, {}, "Needs 700 MB to reach 1.5.0"],
    ["update available, nothing to download", { kind: "updateAvailable", latestVersion: "1.5.0", downloadBytes: 0 }, {}, "Needs a download to reach 1.5.0"],
    ["ready", { kind: "ready" }, {}, "Ready to play"],
    ["playing", { kind: "playing" }, {}, "Playing now"],
    ["not installed", { kind: "notInstalled" }, {}, "Not installed yet"],
    ["offline", { kind: "offline" }, {}, "Can’t reach the server"],
    ["checking", { kind: "checking" }, {}, ""],
    ["error", { kind: "error", message: "x" }, {}, ""],
    ["maintenance", { kind: "maintenance" }, {}, ""],
  ])("%s", (_, state, extra, line) => {
    expect(stateLine(game(state, extra))).toBe(line);
  });
});

it.each<[string, Record<string, unknown>, string | null]>([
  ["playing", { kind: "playing" }, "Close the game first."],
  ["working", { kind: "working", job: "update" }, "Wait for the current download (or cancel it) first."],
  ["paused", { kind: "paused", job: "update" }, "Wait for the current download (or cancel it) first."],
  ["moving", { kind: "working", job: "move" }, "Wait for the game to finish moving first."],
  ["a paused move", { kind: "paused", job: "move" }, "Wait for the game to finish moving first."],
  ["ready", { kind: "ready" }, null],
  ["error", { kind: "error" }, null],
])("blocked reason while %s", (_, state, reason) => {
  expect(blockedReason(game(state))).toBe(reason);
});

it.each([
  [undefined, "Working out the download…"],
  ["loading" as const, "Working out the download…"],
  ["error" as const, "Couldn’t work out the download size."],
  [{ downloadBytes: 0, installBytes: 4.5 * GB, installed: true }, "Installed on this PC."],
  [{ downloadBytes: 700 * MB, installBytes: 4.6 * GB, installed: false }, "Switching downloads about 700 MB (4.6 GB on disk)."],
  [{ downloadBytes: 1000, installBytes: 0, installed: false }, "Switching downloads about < 1 MB (0 MB on disk)."],
])("estimate line for %j", (entry, line) => {
  expect(estimateLine(entry)).toBe(line);
});

describe("after a switch", () => {
  const installed = { buildId: "b-0412", version: "1.4.2", installedBytes: 4.5 * GB };
  it.each<[string, Record<string, unknown>, Record<string, unknown>, string, boolean, [string, string, string]]>([
    ["an installed game that needs the build downloads it", { kind: "updateAvailable", downloadBytes: MB }, { installed }, "Night trains", true,
      ["ok", "Switching to Night trains", "Only what differs is downloaded. Play when it’s done."]],
    ["an installed game already on the build", { kind: "ready" }, { installed }, "Night trains", false,
      ["ok", "Night trains is ready", "It’s already installed."]],
    ["an installed game in another state starts nothing", { kind: "offline" }, { installed }, "the QA build", false,
      ["ok", "the QA build is ready", "It’s already installed."]],
    ["a game not installed", { kind: "notInstalled" }, { installed: null }, "the live build", false,
      ["info", "Picked the live build", "Install the game from the home screen to play it."]],
  ])("%s", (_, state, extra, name, start, [tone, title, body]) => {
    expect(afterSwitch(game(state, extra), name)).toEqual({ startUpdate: start, toast: { tone, title, body } });
  });

  it.each([
    ["live", "the live build"],
    ["qa", "the QA build"],
    ["beta", "the Beta build"],
  ])("a switch to %s names %s", (channel, name) => {
    expect(channelBuildName(channel)).toBe(name);
  });
});

it.each<[string, Record<string, unknown>, [string, string, string]]>([
  ["a newer build", { channel: "qa", qaNewer: newer }, ["info", "New QA build", "Night trains is up. Switch to it here when you’re ready."]],
  ["a newer build without a title", { channel: "qa", qaNewer: { ...newer, title: "" } }, ["info", "New QA build", "1.6.0-qa.2 is up. Switch to it here when you’re ready."]],
  ["a test channel", { channel: "qa", qaNewer: null }, ["ok", "No new QA build", "You have the newest QA build list."]],
  ["live", { channel: "live", qaNewer: null }, ["ok", "Checked", "Nothing new on Live."]],
])("Check now's toast with %s", (_, extra, [tone, title, body]) => {
  expect(checkToast(game({ kind: "ready" }, extra))).toEqual({ tone, title, body });
});

// A check that did not get through, or found a build the install lacks, is never "Nothing new".
it.each<[string, Record<string, unknown>, Record<string, unknown>, [string, string, string]]>([
  ["the server unreachable", { kind: "offline", installedVersion: "1.4.2" }, { channel: "live" }, ["err", "Couldn’t check", "Can’t reach the download server. Check your connection, then try again."]],
  ["an error answer", { kind: "error", message: "The server has no channel 'qa'.", code: "http", retryable: true }, { channel: "qa", qaNewer: null }, ["err", "Couldn’t check", "The server has no channel 'qa'."]],
  ["maintenance", { kind: "maintenance", message: "Back at six.", endsAt: null }, { channel: "live" }, ["info", "Servers under maintenance", "Back at six."]],
  ["a new live build", { kind: "updateAvailable", latestVersion: "1.5.0" }, { channel: "live", latest: { buildId: "b2", version: "1.5.0", title: "Snow" } }, ["info", "New Live build", "Snow is up. Press Update to get it."]],
  ["a new build of the followed test channel", { kind: "updateAvailable", latestVersion: "1.6.0" }, { channel: "qa", qaNewer: null, latest: null }, ["info", "New QA build", "1.6.0 is up. Press Update to get it."]],
])("Check now's toast with %s", (_, state, extra, [tone, title, body]) => {
  // The toast that offers the update is tagged, so pressing Update takes it down.
  const tag = state.kind === "updateAvailable" ? { tag: "update-offer" } : {};
  expect(checkToast(game(state, extra))).toEqual({ tone, title, body, ...tag });
});

describe("copied build info", () => {
  const at = new Date(Date.UTC(2026, 11, 13, 9, 5, 7));
  const row = (buildId: string, title: string, installed: boolean): BuildRow => ({
    buildId, version: "v", title, date: "", markdown: "", newest: false, installed,
  });
  it.each<[string, Record<string, unknown>, BuildRow[] | null, string[]]>([
    ["the installed row's name, a picked build", { pinnedBuild: "b-0412" }, [row("b-0420", "Other", false), row("b-0412", "Snow days", true)],
      ["Build: Snow days (1.4.2)", "Build id: b-0412", "Channel: QA (picked build)"]],
    ["an installed row without a title", {}, [row("b-0412", "", true)], ["Build: v (1.4.2)", "Build id: b-0412", "Channel: QA"]],
    ["the latest build's title when it is the installed one", { latest: { buildId: "b-0412", version: "1.4.2", title: "Snow days" } }, null,
      ["Build: Snow days (1.4.2)", "Build id: b-0412", "Channel: QA"]],
    ["no name when the latest build is another", { latest: { buildId: "b-0420", version: "1.5.0", title: "Lanterns" } }, [],
      ["Build: - (1.4.2)", "Build id: b-0412", "Channel: QA"]],
    ["nothing installed, on live", { installed: null, channel: "live", pinnedBuild: null }, null,
      ["Build: - (not installed)", "Build id: -", "Channel: Live"]],
  ])("%s", (_, extra, rows, middle) => {
    const text = buildInfoText(game({ kind: "ready" }, extra), rows, "0.1.23", at);
    expect(text.split("\n")).toEqual([
      "Tarvo build info",
      ...middle,
      "System: Linux",
      "Launcher: 0.1.23",
      "Time: 12/13/2026, 9:05:07 AM",
    ]);
  });
});

it.each<[string, Record<string, unknown>, boolean, string | null, boolean]>([
  ["a newer build on a test channel", { qaNewer: newer }, false, null, true],
  ["the panel open", { qaNewer: newer }, true, null, false],
  ["that build put off", { qaNewer: newer }, false, "b-0430", false],
  ["another build put off", { qaNewer: newer }, false, "b-0425", true],
  ["no newer build", { qaNewer: null }, false, null, false],
  ["the live channel", { qaNewer: newer, channel: "live" }, false, null, false],
])("the notice with %s", (_, extra, open, later, shown) => {
  expect(noticeShown(game({ kind: "ready" }, extra), open, later)).toBe(shown);
});
