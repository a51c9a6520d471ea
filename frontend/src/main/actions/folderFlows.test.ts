// The move flow's folder step against a fake bridge: where the picker opens, and what follows
// the folder it answers.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { DialogSpec } from "../shell/InfoDialog";
import { gameView, installFakeIpc, type FakeIpc } from "../testing/fakeIpc";
import type { GameView } from "../types";
import { moveFlow, moveToPickedFolder, uninstalledText, uninstallFlow, type FlowShell } from "./folderFlows";

let ipc: FakeIpc;
let picked: unknown;
let dialogs: DialogSpec[];
let toasts: string[];
let shell: FlowShell;

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  picked = null;
  ipc = installFakeIpc({
    pick_folder: () => picked,
    move_install: () => ({ kind: "started" }),
    move_size: () => 69e6,
  });
  dialogs = [];
  toasts = [];
  shell = {
    openDialog: (spec) => dialogs.push(spec),
    showToast: (tone, title) => toasts.push(`${tone} | ${title}`),
    setPage: () => {},
  };
});

afterEach(() => ipc.remove());

describe("the move's folder step", () => {
  // The player's files go along with the build: the dialog shows the launcher's measure of the
  // whole, and the build alone only when the launcher cannot tell.
  it.each([
    ["measured", () => 69e6, "69 MB"],
    ["not measured", () => Promise.reject("The game is not installed."), "4.9 GB"],
  ])("the move dialog's size, %s", async (_, answer, size) => {
    ipc.remove();
    ipc = installFakeIpc({ move_size: answer });
    await moveFlow(shell, gameView("city"));
    expect(dialogs.map((d) => d.rows)).toEqual([[{ k: "Now in", v: gameView("city").installDir }, { k: "Size", v: size }]]);
  });

  // A folder that held more than the game keeps the player's files where they are: the dialog
  // promises no more than the move does.
  it("the move dialog promises the player's files only from a folder of the game's own", async () => {
    await moveFlow(shell, gameView("city"));
    expect(dialogs.map((d) => d.body)).toEqual([
      "Pick a new folder. We’ll move the game there, with your saves and other files in its folder if it was installed in a folder of its own; if not, they stay where they are and we’ll tell you what stayed. You can’t play while it moves.",
    ]);
  });

  it("opens the picker beside the game's folder from the move dialog, then moves to the folder chosen", async () => {
    picked = "/mnt/games/Tarvo City";
    await moveFlow(shell, gameView("city"));
    expect(dialogs.map((d) => d.title)).toEqual(["Move the game"]);
    dialogs[0].primary?.run?.();
    await settle();
    expect(ipc.calls).toEqual([
      ["move_size", { gameId: "city" }],
      ["pick_folder", { title: "Choose a new folder for the game", start: "/home/player/Games" }],
      ["move_install", { gameId: "city", path: "/mnt/games/Tarvo City" }],
    ]);
    expect(toasts).toEqual(["info | Moving the game"]);
  });

  it("a move refused for an old copy out of reach offers to keep the game where it is", async () => {
    const refusal =
      "The copy of the game left in /mnt/usb/Tarvo City by the last move can't be reached to remove it. Connect its " +
      "drive, then try again, or keep the game where it is now.";
    ipc.remove();
    ipc = installFakeIpc({
      pick_folder: () => "/mnt/games/Tarvo City",
      move_install: () => {
        throw refusal;
      },
      forget_old_copy: () => gameView("city"),
    });
    await moveToPickedFolder(shell, gameView("city"));
    expect(dialogs.map((d) => [d.title, d.body])).toEqual([["An old copy is in the way", refusal]]);
    expect(toasts).toEqual([]);
    dialogs[0].primary?.run?.();
    await settle();
    expect(ipc.calls.at(-1)).toEqual(["forget_old_copy", { gameId: "city" }]);
    expect(toasts).toEqual(["ok | Kept here"]);
  });

  it.each([
    ["/home/player/Games/Tarvo City/", "/home/player/Games"],
    ["/Tarvo City", "/"],
    ["/", "/"],
    ["Games/Tarvo City", null],
    [null, null],
  ])("a game in %j opens the picker at %j; no folder chosen ends the flow", async (installDir, start) => {
    const game: GameView = { ...gameView("city"), installDir };
    await moveToPickedFolder(shell, game);
    expect(ipc.calls).toEqual([["pick_folder", { title: "Choose a new folder for the game", start }]]);
    expect(toasts).toEqual([]);
  });
});

// The uninstall toast names what of the player's stayed in the folder: up to the names the
// launcher listed, the rest counted.
it.each([
  ["nothing left", null, "Tarvo City was removed from this PC."],
  ["an empty listing", { folder: "/g/Tarvo City", names: [], count: 0, bytes: 0 }, "Tarvo City was removed from this PC."],
  ["one name", { folder: "/g/Tarvo City", names: ["saves/"], count: 1, bytes: 2e6 },
    "Tarvo City was removed from this PC. Your own files stayed in /g/Tarvo City: saves/ (2 MB)."],
  ["three names, all listed", { folder: "/g/Tarvo City", names: ["replays/", "saves/", "user.cfg"], count: 3, bytes: 315e6 },
    "Tarvo City was removed from this PC. Your own files stayed in /g/Tarvo City: replays/, saves/ and user.cfg (315 MB)."],
  ["four names, the last named rather than counted", { folder: "/g/Tarvo City", names: ["replays/", "saves/", "user.cfg", "zz.txt"], count: 4, bytes: 315e6 },
    "Tarvo City was removed from this PC. Your own files stayed in /g/Tarvo City: replays/, saves/, user.cfg and zz.txt (315 MB)."],
  ["more than were listed", { folder: "/g/Tarvo City", names: ["replays/", "saves/", "user.cfg"], count: 5, bytes: 315e6 },
    "Tarvo City was removed from this PC. Your own files stayed in /g/Tarvo City: replays/, saves/, user.cfg and 2 more (315 MB)."],
])("uninstalled: %s", (_name, left, text) => {
  expect(uninstalledText("Tarvo City", { view: gameView("city"), left })).toBe(text);
});

// An uninstall that answers no success: when its sentence says the game went all the same, the
// toast says so in its title rather than "Couldn’t uninstall"; either way it names what stayed
// and stays until the player dismisses it.
describe("an uninstall that answers no success", () => {
  const ownFolder =
    "The game was uninstalled, but the launcher could not delete the file /g/Tarvo City/.tarvo/staging/f in its own folder: your account may not delete it. It deletes what is left of that folder the next time it starts. Your own files stayed in /g/Tarvo City: saves/ (4 B).";
  const gameFile =
    "The game is no longer installed, but not all of its files could be deleted: /g/Tarvo City/data/b.bin could not be deleted. The launcher deletes the rest the next time it starts.";
  const refused = "Close the game and stop downloads before uninstalling.";
  it.each([
    ["the launcher's folder stayed", ownFolder, "info", "Uninstalled, but files were left"],
    ["a file of the game stayed", gameFile, "info", "Uninstalled, but files were left"],
    ["nothing was done", refused, "err", "Couldn’t uninstall"],
  ])("%s", async (_name, sentence, tone, title) => {
    ipc.handlers.uninstall_game = () => Promise.reject(sentence);
    const shown: unknown[][] = [];
    shell.showToast = (...args) => shown.push(args);
    uninstallFlow(shell, gameView("city"));
    dialogs[0].primary!.run!();
    await settle();
    expect(shown).toEqual([[tone, title, sentence, undefined, { stays: true }]]);
  });
});
