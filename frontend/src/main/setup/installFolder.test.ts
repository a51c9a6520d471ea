import { describe, expect, it } from "vitest";
import {
  driveOf,
  driveSpaceText,
  driveUsedPercent,
  folderForDrive,
  folderTailOf,
  installFolderMessage,
  type DriveInfo,
  type InstallDirCheck,
} from "./installFolder";

const GB = 1e9;
const drives: DriveInfo[] = [
  { root: "/", label: "", freeBytes: 40 * GB, totalBytes: 100 * GB },
  { root: "/home", label: "home", freeBytes: 300 * GB, totalBytes: 500 * GB },
  { root: "/mnt/games", label: "Games", freeBytes: 800 * GB, totalBytes: 1000 * GB },
];

function check(change: Partial<InstallDirCheck> = {}): InstallDirCheck {
  return {
    path: "/home/player/TarvoGames/Mirandel",
    freeBytes: 300 * GB,
    requiredBytes: 10 * GB,
    enoughSpace: true,
    writable: true,
    systemFolder: false,
    existingInstall: false,
    notEmpty: false,
    problem: null,
    ...change,
  };
}

describe("installFolderMessage", () => {
  it.each([
    ["no check", null, null],
    ["a usable empty folder", check(), null],
    ["a system folder with too little space", check({ systemFolder: true, enoughSpace: false, problem: "x" }), ["err", "That’s a system folder"]],
    ["not writable with a problem", check({ writable: false, problem: "Permission denied" }), ["err", "Pick another folder"]],
    ["not writable with a problem and no room measured", check({ writable: false, enoughSpace: false, problem: "x" }), ["err", "Pick another folder"]],
    ["not writable without a problem text", check({ writable: false }), null],
    ["not enough space on a listed drive", check({ enoughSpace: false, freeBytes: 5 * GB }), ["err", "Not enough space on /home"]],
    ["not enough space off every drive", check({ path: "relative/x", enoughSpace: false }), ["err", "Not enough space on this drive"]],
    ["not enough space on a disk the list leaves out", check({ path: "/tmp/small/Games", enoughSpace: false, volume: "/tmp/small" }), ["err", "Not enough space on /tmp/small"]],
    ["another problem", check({ problem: "The folder name is too long." }), ["err", "Pick another folder"]],
    ["a drive nothing may run from, short of space too", check({ enoughSpace: false, roomBytes: 11 * GB, problem: "Games can't run from the drive." }), ["err", "Pick another folder"]],
    ["an existing install nearly full", check({ existingInstall: true, freeBytes: 10.5 * GB, notEmpty: true }), ["info", "Found Tarvo City here"]],
    ["100 GB needed, 120 GB free", check({ requiredBytes: 100 * GB, freeBytes: 120 * GB }), ["warn", "It fits, but only just"]],
    ["100 GB needed, 125 GB free", check({ requiredBytes: 100 * GB, freeBytes: 125 * GB }), null],
    ["a folder with files", check({ notEmpty: true }), ["info", "This folder already has files"]],
  ])("%s", (_name, input, expected) => {
    const message = installFolderMessage(input as InstallDirCheck | null, "Tarvo City", drives);
    expect(message && [message.tone, message.title]).toEqual(expected);
  });

  it("writes the sizes into the bodies", () => {
    expect(installFolderMessage(check({ requiredBytes: 100 * GB, freeBytes: 120 * GB }), "g", drives)!.body).toBe(
      "Updates need a little extra room. We suggest at least 125.0 GB free.",
    );
    expect(installFolderMessage(check({ enoughSpace: false, freeBytes: 5 * GB }), "g", drives)!.body).toBe(
      "Needs about 10.0 GB, only 5.0 GB free. Pick another drive.",
    );
    // The need the check applied, margin included, not the game's size that seems to fit.
    expect(installFolderMessage(check({ enoughSpace: false, requiredBytes: 8 * 1e6, neededBytes: 264 * 1e6, freeBytes: 16 * 1e6 }), "g", drives)!.body).toBe(
      "Needs about 264 MB, only 16 MB free. Pick another drive.",
    );
    // What is needed rounds up, what is free down: 64 MiB free is 67 MB, never 68 MB.
    expect(installFolderMessage(check({ enoughSpace: false, requiredBytes: 8 * 1e6, neededBytes: 312.5 * 1e6, freeBytes: 64 * 1048576 }), "g", drives)!.body).toBe(
      "Needs about 313 MB, only 67 MB free. Pick another drive.",
    );
    expect(installFolderMessage(check({ problem: "The folder name is too long." }), "g", drives)!.body).toBe(
      "The folder name is too long.",
    );
    // The check's own sentence first, then the room the space rule asks for, not the game's size
    // that seems to fit in what is free.
    const noexec =
      "Games can't run from the drive that holds this folder: it was mounted with the noexec option. Pick a folder on another drive, or mount this drive without noexec.";
    expect(
      installFolderMessage(check({ enoughSpace: false, requiredBytes: 8 * 1e6, roomBytes: 276435456, neededBytes: null, freeBytes: 65 * 1e6, problem: noexec }), "g", drives)!.body,
    ).toBe(`${noexec} The drive is also short of space: it needs about 277 MB, only 65 MB free.`);
    expect(
      installFolderMessage(check({ enoughSpace: false, requiredBytes: 8 * 1e6, roomBytes: 276435456, neededBytes: null, freeBytes: 65.9 * 1e6, problem: noexec }), "g", drives)!.body,
    ).toBe(`${noexec} The drive is also short of space: it needs about 277 MB, only 65 MB free.`);
    // What the check found is what the player reads, for a folder that cannot be written too.
    for (const problem of [
      "Choose a folder inside your home folder, not the home folder itself.",
      "Choose a full folder path, like /home/player/TarvoGames/Mirandel.",
      "Choose a folder inside the drive, not the whole drive.",
    ]) {
      expect(installFolderMessage(check({ writable: false, enoughSpace: false, problem }), "g", drives)!.body).toBe(problem);
    }
  });
});

describe("drives by mount point", () => {
  it.each([
    ["/home/player/Games", "/home"],
    ["/home", "/home"],
    ["/homework/x", "/"],
    ["/mnt/games/Tarvo", "/mnt/games"],
    ["/mnt/gamesx", "/"],
    ["/opt/x", "/"],
    ["relative", undefined],
    ["", undefined],
  ])("%j lies on %j", (folder, root) => {
    expect(driveOf(folder, drives)?.root).toBe(root);
  });

  const suggestion = "/home/player/TarvoGames/Mirandel";
  const tail = folderTailOf(suggestion)!;
  it.each([
    [0, "/TarvoGames/Mirandel"],
    [1, suggestion],
    [2, "/mnt/games/TarvoGames/Mirandel"],
  ])("a click on drive %i chooses %j", (index, folder) => {
    expect(folderForDrive(drives[index], drives, suggestion, tail)).toBe(folder);
  });

  it("joins a mount point written with a trailing slash with one slash", () => {
    const odd = { root: "/mnt/usb/", label: "", freeBytes: 1, totalBytes: 2 };
    expect(folderForDrive(odd, [odd], "", "TarvoGames/Mirandel")).toBe("/mnt/usb/TarvoGames/Mirandel");
  });

  it("takes the suggestion's last two components as the tail", () => {
    expect(tail).toBe("TarvoGames/Mirandel");
    expect(folderTailOf("/x")).toBeUndefined();
  });

  it.each([
    [500 * GB, "500 GB"],
    [476.9 * GB, "476.9 GB"],
  ])("a total of %d bytes reads %j", (total, text) => {
    expect(driveSpaceText({ root: "/", label: "", freeBytes: 100 * GB, totalBytes: total })).toBe(`100.0 GB free of ${text}`);
  });

  it("never reads more free than the drive has", () => {
    expect(driveSpaceText({ root: "/", label: "", freeBytes: 12.99 * GB, totalBytes: 500 * GB })).toBe("12.9 GB free of 500 GB");
  });

  it("fills the bar to the used share with one decimal", () => {
    expect(driveUsedPercent(drives[0])).toBe("60.0");
    expect(driveUsedPercent({ root: "/", label: "", freeBytes: 0, totalBytes: 0 })).toBe("0.0");
  });
});
