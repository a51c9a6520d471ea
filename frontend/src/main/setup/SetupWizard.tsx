// The setup wizard: where the game goes, in three modes (first run, again before an install,
// the folder alone). The shell mounts a fresh one for every mode and runs the final actions; the
// wizard checks the folder as the player goes and blocks going on while it is unusable.
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { api } from "../api";
import { artStyle } from "../artStyle";
import { brandingText, type BrandingContent } from "../branding";
import { errorText } from "../errorText";
import { Icon } from "../Icon";
import { openWebLink } from "../openWebLink";
import type { GameView } from "../types";
import { formatSize } from "../../rail";
import { Checkbox } from "./Checkbox";
import {
  defaultFolderTail,
  driveOf,
  driveSpaceText,
  driveUsedPercent,
  folderForDrive,
  folderTailOf,
  folderTones,
  installFolderMessage,
  type DriveInfo,
  type InstallDirCheck,
} from "./installFolder";

export type WizardMode = "firstRun" | "again" | "folderOnly";

// How long the folder must stay unchanged before it is checked.
export const folderCheckDelayMs = 250;

export interface SetupWizardProps {
  mode: WizardMode;
  game: GameView;
  links: Record<string, string> | null | undefined;
  startWithWindows: boolean;
  // Resolves once the install started (the shell then removes the wizard); rejects with the
  // back-end's error.
  onInstall: (folder: string, shortcut: boolean, startWithWindows: boolean) => Promise<void>;
  onChoose?: (folder: string) => Promise<void>;
  onCancel?: () => void;
}

// The wizard, filling the window under the title bar. Rendered by App on the UI thread.
export function SetupWizard(props: SetupWizardProps) {
  const { mode, game } = props;
  const folderOnly = mode === "folderOnly";
  const startStep = mode === "firstRun" ? 0 : 1;
  const [step, setStep] = useState(startStep);
  const [folder, setFolder] = useState(game.installDir ?? "");
  const [suggestion, setSuggestion] = useState("");
  const [folderTail, setFolderTail] = useState(defaultFolderTail);
  const [drives, setDrives] = useState<DriveInfo[]>([]);
  const [check, setCheck] = useState<InstallDirCheck | null>(null);
  const [shortcut, setShortcut] = useState(mode === "firstRun");
  const [startWithWindows, setStartWithWindows] = useState(props.startWithWindows);
  const [agreed, setAgreed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Drives and the suggested folder, asked together; failures leave things as they were.
  useEffect(() => {
    let live = true;
    api.listDrives().then(
      (answer) => live && Array.isArray(answer) && setDrives(answer as DriveInfo[]),
      () => {},
    );
    api.suggestInstallDir(game.id).then(
      (answer) => {
        if (!live || typeof answer !== "string") return;
        setSuggestion(answer);
        const tail = folderTailOf(answer);
        if (tail) setFolderTail(tail);
        setFolder((current) => (current === "" ? answer : current));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [game.id]);

  // Every change drops the check; the folder is checked once it has rested for 250 ms. An empty
  // folder is not checked, so Next waits for a usable check of the folder actually typed.
  useEffect(() => {
    setCheck(null);
    if (folder === "") return;
    let live = true;
    const timer = setTimeout(() => {
      api.checkInstallDir(game.id, folder).then(
        (answer) => live && setCheck(answer as InstallDirCheck),
        () => live && setCheck(null),
      );
    }, folderCheckDelayMs);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [folder, game.id]);

  // The room the check's space rule asks for (the game and room for its updates), kept from the
  // last check that named it: the same for every folder, and the figure a refusal names.
  const [room, setRoom] = useState(0);
  useEffect(() => {
    if (typeof check?.roomBytes === "number" && check.roomBytes > 0) setRoom(check.roomBytes);
  }, [check]);
  const needed = room > 0 ? room : check?.requiredBytes ? check.requiredBytes : game.latest?.installBytes ?? 0;
  const message = installFolderMessage(check, game.name, drives);
  const blocked = step === 1 && (check === null || message?.tone === "err");
  // A folder the check found on a disk the list leaves out is on none of the listed drives.
  const offTheList = !!check?.volume && !drives.some((d) => d.root === check.volume);
  const selectedDrive = offTheList ? undefined : driveOf(folder, drives);

  // The check's sentence is about the folder, so it sits under the folder field, above the drives;
  // a new sentence is brought into sight, since a drive clicked far down the list would leave it
  // above the scrolled area.
  const messageRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    messageRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [message?.title, message?.body]);

  // The picker opens where the player is: at the folder typed (or its nearest existing parent)
  // when it is a full path, else at the suggestion.
  const pick = (title: string) => {
    api.pickFolder(title, folder.startsWith("/") ? folder : suggestion || null).then(
      (answer) => {
        if (typeof answer === "string" && answer !== "") setFolder(answer);
      },
      () => {},
    );
  };

  const install = () => {
    if (!agreed || busy) return;
    setBusy(true);
    setError(null);
    props.onInstall(folder, shortcut, startWithWindows).catch((e) => {
      setError(errorText(e));
      setBusy(false);
    });
  };

  const confirmFolder = () => {
    if (blocked || busy || !props.onChoose) return;
    setBusy(true);
    setError(null);
    props.onChoose(folder).catch((e) => {
      setError(errorText(e));
      setBusy(false);
    });
  };

  const errorLine = error !== null && (
    <div className="tv-setup-error" style={{ color: "#FF7B6E" }}>
      {error}
    </div>
  );

  const branding = brandingText(game as { content?: BrandingContent | null });
  const content = game.content ?? {};
  const art = artStyle(content.setupArt) ?? artStyle(content.keyArt, content.keyArtFocus);

  let body: ReactNode;
  if (step === 0) {
    body = (
      <div className="tv-setup-step" key="welcome">
        <h2 style={{ fontSize: 34 }}>{branding.welcomeTitle}</h2>
        <p className="tv-setup-lead">{branding.welcomeBody}</p>
      </div>
    );
  } else if (step === 1) {
    body = (
      <div className="tv-setup-step" key="folder">
        <h2 style={{ fontSize: 28 }}>Where should we install it?</h2>
        <p className="tv-setup-lead">
          {room > 0 ? `Needs about ${formatSize(room)}: the game and room for its updates.` : "Choose a folder with plenty of free space."}
        </p>
        <div className="tv-setup-pathrow">
          <label className={`tv-path${message?.tone === "err" ? " bad" : ""}`}>
            <Icon name="folder" size={18} />
            <input
              aria-label="Install folder"
              spellCheck={false}
              value={folder}
              onChange={(e) => setFolder(e.target.value)}
            />
          </label>
          <button type="button" className="tv-btn lg" onClick={() => pick("Choose an install folder")}>
            Browse…
          </button>
        </div>
        {message && (
          <div
            ref={messageRef}
            className="tv-setup-msg"
            role="alert"
            style={{ background: folderTones[message.tone].background, borderColor: folderTones[message.tone].border }}
          >
            <div className="tv-setup-msg-title" style={{ color: folderTones[message.tone].color }}>
              <Icon name="alert" size={18} />
              {message.title}
            </div>
            <div className="tv-setup-msg-body">{message.body}</div>
          </div>
        )}
        {drives.length > 0 && (
          <div className="tv-drives" role="radiogroup" aria-label="Drives">
            {drives.map((drive) => {
              const selected = drive === selectedDrive;
              const short = needed > 0 && drive.freeBytes < needed;
              return (
                <button
                  type="button"
                  key={drive.root}
                  role="radio"
                  aria-checked={selected}
                  className={`tv-drive${selected ? " sel" : ""}`}
                  onClick={() => setFolder(folderForDrive(drive, drives, suggestion, folderTail))}
                >
                  <span className="tv-radio">
                    <i />
                  </span>
                  <span className="tv-drive-name">
                    {drive.root} {drive.label || "Local disk"}
                  </span>
                  <span className="tv-drive-space" style={{ color: short ? "#FF7B6E" : "#CFC6D6" }}>
                    {driveSpaceText(drive)}
                  </span>
                  <span className="tv-drive-bar">
                    <i
                      style={{
                        width: `${driveUsedPercent(drive)}%`,
                        background: short ? "#FF7B6E" : selected ? "var(--tv-accent)" : "#9A90A6",
                      }}
                    />
                  </span>
                </button>
              );
            })}
          </div>
        )}
        {errorLine}
        <button type="button" className="tv-link" onClick={() => pick("Locate your existing game folder")}>
          Already have the game? Locate the folder
        </button>
      </div>
    );
  } else {
    const links = props.links ?? {};
    const link = (url: string | undefined, text: string) =>
      url ? (
        <a
          href="#"
          className="tv-setup-termlink"
          onClick={(e: MouseEvent) => {
            e.preventDefault();
            e.stopPropagation();
            openWebLink(url);
          }}
        >
          {text}
        </a>
      ) : (
        text
      );
    body = (
      <div className="tv-setup-step" key="choices">
        <h2 style={{ fontSize: 28 }}>A few quick choices</h2>
        <div className="tv-setup-checks">
          <Checkbox checked={shortcut} onChange={setShortcut}>
            Create a desktop shortcut
          </Checkbox>
          <Checkbox checked={startWithWindows} onChange={setStartWithWindows}>
            Start the launcher when you log in
            <small>You can change this any time in Settings.</small>
          </Checkbox>
          <Checkbox checked={agreed} onChange={setAgreed}>
            <span>
              I agree to the {link(links.terms, "Terms of Service")} and {link(links.privacy, "Privacy Policy")}
            </span>
          </Checkbox>
        </div>
        {errorLine}
      </div>
    );
  }

  let footer: ReactNode;
  if (folderOnly) {
    const off = blocked || busy;
    footer = (
      <>
        <button type="button" className="tv-btn lg ghost" onClick={props.onCancel}>
          Cancel
        </button>
        <button type="button" className={`tv-primary${off ? " blocked" : ""}`} aria-disabled={off} onClick={confirmFolder}>
          <Icon name="check" size={18} stroke={2.6} />
          {busy ? "Saving…" : "Use this folder"}
        </button>
      </>
    );
  } else {
    let left: ReactNode = <span />;
    if (step > startStep) {
      left = (
        <button type="button" className="tv-btn lg ghost" onClick={() => setStep(step - 1)}>
          Back
        </button>
      );
    } else if (props.onCancel) {
      left = (
        <button type="button" className="tv-btn lg ghost" onClick={props.onCancel}>
          Cancel
        </button>
      );
    }
    let primary: ReactNode;
    if (step < 2) {
      primary = (
        <button
          type="button"
          className={`tv-primary${blocked ? " blocked" : ""}`}
          aria-disabled={blocked}
          onClick={() => !blocked && setStep(step + 1)}
        >
          Next
          <Icon name="arrowRight" size={18} stroke={2.4} />
        </button>
      );
    } else {
      const off = !agreed || busy;
      primary = (
        <button
          type="button"
          className={`tv-primary${off ? " blocked" : ""}`}
          aria-disabled={off}
          title={agreed ? undefined : "Tick the terms box first"}
          onClick={install}
        >
          <Icon name="download" size={18} stroke={2.4} />
          {busy ? "Starting…" : `Install ${game.name}`}
        </button>
      );
    }
    footer = (
      <>
        {left}
        <div className="tv-dots" aria-hidden="true">
          {[0, 1, 2].map((i) => (
            <i
              key={i}
              style={{
                width: i === step ? 24 : 8,
                background: i <= step ? "var(--tv-accent)" : "rgba(255,255,255,0.2)",
              }}
            />
          ))}
        </div>
        {primary}
      </>
    );
  }

  return (
    <div className="tv-setup" data-page="setup" data-mode={mode}>
      <div className="tv-setup-art" style={art ?? undefined}>
        <div className="tv-setup-brand">
          {branding.studio && <div className="tv-eyebrow">{branding.studio}</div>}
          {content.logo ? (
            <img className="tv-setup-logo" src={content.logo} alt={game.name} />
          ) : (
            <div className="tv-display" style={{ fontSize: 36, fontWeight: 800 }}>
              {game.name}
            </div>
          )}
        </div>
      </div>
      <div className="tv-setup-body">
        <div className="tv-setup-scroll">
          <div className="tv-setup-head">{folderOnly ? "Install folder" : `Step ${step + 1} of 3`}</div>
          {body}
        </div>
        <div className="tv-setup-foot">{footer}</div>
      </div>
    </div>
  );
}
