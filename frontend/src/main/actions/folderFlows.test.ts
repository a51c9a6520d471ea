// The move flow's folder step against a fake bridge: where the picker opens, and what follows
// the folder it answers.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { DialogSpec } from "../shell/InfoDialog";
import { gameView, installFakeIpc, type FakeIpc } from "../testing/fakeIpc";
import type { GameView } from "../types";
import { moveFlow, moveToPickedFolder, type FlowShell } from "./folderFlows";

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
  it("opens the picker beside the game's folder from the move dialog, then moves to the folder chosen", async () => {
    picked = "/mnt/games/Tarvo City";
    moveFlow(shell, gameView("city"));
    expect(dialogs.map((d) => d.title)).toEqual(["Move the game"]);
    dialogs[0].primary?.run?.();
    await settle();
    expect(ipc.calls).toEqual([
      ["pick_folder", { title: "Choose a new folder for the game", start: "/home/player/Games" }],
      ["move_install", { gameId: "city", path: "/mnt/games/Tarvo City" }],
    ]);
    expect(toasts).toEqual(["info | Moving the game"]);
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
