// The settings page: the player's launcher settings in four tabs, each change sent at once as a
// one-key patch through the shell; the Game tab's folder actions and the channel picker; the
// launcher's own version and self-update state on About.
import { useState, type ReactNode } from "react";
import { channelLabel, formatSize, formatTime } from "../../rail";
import { api } from "../api";
import { errorText } from "../errorText";
import { Icon } from "../Icon";
import { openWebLink } from "../openWebLink";
import type { LauncherUpdateState } from "../shell/bootController";
import type { ToastTone } from "../shell/tones";
import type { GameView, Settings } from "../types";
import {
  fewerConnections,
  languageLabel,
  languageOptions,
  limitMb,
  limitOnKbps,
  lowerLimit,
  moreConnections,
  raiseLimit,
} from "./settingsValues";

export type SettingsTab = "general" | "downloads" | "game" | "about";

const tabs: { id: SettingsTab; label: string }[] = [
  { id: "general", label: "General" },
  { id: "downloads", label: "Downloads" },
  { id: "game", label: "Game" },
  { id: "about", label: "About" },
];

const channelChoices = ["live", "qa"];

export interface SettingsPageProps {
  tab: string;
  onTab: (tab: SettingsTab) => void;
  onBack: () => void;
  game: GameView;
  settings: Settings;
  launcherVersion: string;
  launcherUpdate: LauncherUpdateState;
  links: Record<string, string> | null | undefined;
  patch: (patch: Record<string, unknown>) => Promise<void>;
  onMove: () => void;
  onChooseFolder: () => void;
  onVerify: () => void;
  onUninstall: () => void;
  onCheckLauncher: () => void;
  onInstallLauncher: () => void;
  onReport: () => void;
  toast: (tone: ToastTone, title: string, body?: string) => void;
}

// One setting: bold title and hint at the left, the control at the right.
export function SettingRow(props: { title: string; hint?: ReactNode; children?: ReactNode; last?: boolean }) {
  return (
    <div className={`tv-row${props.last ? " last" : ""}`}>
      <div className="tv-row-text">
        <b>{props.title}</b>
        {props.hint && <span>{props.hint}</span>}
      </div>
      {props.children}
    </div>
  );
}

export function SettingSwitch(props: { on: boolean; onToggle: () => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.on}
      aria-label={props.label}
      className={`tv-switch${props.on ? " on" : ""}`}
      onClick={props.onToggle}
    >
      <i />
    </button>
  );
}

function Segmented<T extends string | boolean>(props: { options: { value: T; label: string }[]; current: T; onPick: (value: T) => void }) {
  return (
    <div className="tv-seg small">
      {props.options.map((o) => (
        <button
          type="button"
          key={String(o.value)}
          className={o.value === props.current ? "on" : undefined}
          aria-pressed={o.value === props.current}
          onClick={() => props.onPick(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

function AdvancedToggle(props: { on: boolean; onToggle: () => void }) {
  return (
    <button type="button" className="tv-link tv-settings-adv" onClick={props.onToggle}>
      {props.on ? "Hide advanced" : "Show advanced"}
    </button>
  );
}

// The page, rendered by App while the settings page is shown (UI thread). The advanced flag and
// the language list live and die with it; the tab is the shell's.
export function SettingsPage(props: SettingsPageProps) {
  const { game, settings, patch } = props;
  const tab: SettingsTab = tabs.some((t) => t.id === props.tab) ? (props.tab as SettingsTab) : "general";
  const [advanced, setAdvanced] = useState(false);
  const [languageOpen, setLanguageOpen] = useState(false);
  const send = (key: string, value: unknown) => void patch({ [key]: value });

  const installed = game.installed ?? null;
  const busyJob = game.state?.kind === "working" || game.state?.kind === "paused";
  const channel = game.channel ?? "live";

  let body: ReactNode;
  if (tab === "general") {
    body = (
      <>
        <h2>General</h2>
        <SettingRow title="Language" hint="More languages are on the way.">
          <div className="tv-settings-lang">
            <button
              type="button"
              className="tv-dropdown"
              aria-haspopup="listbox"
              aria-expanded={languageOpen}
              onClick={() => setLanguageOpen(!languageOpen)}
            >
              {languageLabel(settings.language as string | undefined)}
              <Icon name="chevronDown" size={16} />
            </button>
            {languageOpen && (
              <div className="tv-listbox" role="listbox" aria-label="Language">
                {languageOptions.map((o) => {
                  const current = o.id === ((settings.language as string) || "en");
                  return (
                    <button
                      type="button"
                      key={o.id}
                      role="option"
                      aria-selected={current}
                      aria-disabled={!o.available}
                      className={[current ? "sel" : "", o.available ? "" : "soon"].join(" ").trim() || undefined}
                      onClick={() => {
                        if (!o.available) return;
                        setLanguageOpen(false);
                        send("language", o.id);
                      }}
                    >
                      {o.label}
                      {!o.available && <span className="tv-listbox-note">Soon</span>}
                    </button>
                  );
                })}
              </div>
            )}
          </div>
        </SettingRow>
        <SettingRow title="Start when you log in" hint="Opens quietly in the tray so updates are ready when you are. On a desktop without a tray it opens minimised.">
          <SettingSwitch
            on={settings.startWithWindows === true}
            label="Start when you log in"
            onToggle={() => send("startWithWindows", settings.startWithWindows !== true)}
          />
        </SettingRow>
        <SettingRow title="When the game starts">
          <Segmented
            options={[
              { value: "tray", label: "Minimise to tray" },
              { value: "close", label: "Close launcher" },
              { value: "keep", label: "Keep open" },
            ]}
            current={settings.onGameStart as string}
            onPick={(v) => send("onGameStart", v)}
          />
        </SettingRow>
        <SettingRow
          title="Close button"
          hint="What the × in the title bar does. On a desktop without a tray, Minimise to tray minimises the window."
          last
        >
          <Segmented
            options={[
              { value: true, label: "Minimise to tray" },
              { value: false, label: "Quit" },
            ]}
            current={settings.closeToTray === true}
            onPick={(v) => send("closeToTray", v)}
          />
        </SettingRow>
      </>
    );
  } else if (tab === "downloads") {
    const kbps = Number(settings.downloadLimitKbps ?? 0);
    const connections = Number(settings.connections ?? 0);
    const more = moreConnections(connections);
    body = (
      <>
        <h2>Downloads</h2>
        <SettingRow title="Limit download speed" hint="Leave room for video calls or other people on your Wi-Fi." last={!advanced}>
          <div className="tv-settings-ctl">
            {kbps > 0 && (
              <div className="tv-stepper">
                <button type="button" aria-label="Lower" onClick={() => send("downloadLimitKbps", lowerLimit(kbps))}>
                  −
                </button>
                <span className="tv-stepper-value">{limitMb(kbps)} MB/s</span>
                <button type="button" aria-label="Raise" onClick={() => send("downloadLimitKbps", raiseLimit(kbps))}>
                  +
                </button>
              </div>
            )}
            <SettingSwitch
              on={kbps > 0}
              label="Limit download speed"
              onToggle={() => send("downloadLimitKbps", kbps > 0 ? 0 : limitOnKbps)}
            />
          </div>
        </SettingRow>
        <AdvancedToggle on={advanced} onToggle={() => setAdvanced(!advanced)} />
        {advanced && (
          <SettingRow title="Simultaneous connections" hint="Higher can be faster on good connections. Default is 8." last>
            <div className="tv-stepper">
              <button type="button" aria-label="Fewer" onClick={() => send("connections", fewerConnections(connections))}>
                −
              </button>
              <span className="tv-stepper-value">{connections}</span>
              <button type="button" aria-label="More" disabled={more === null} onClick={() => more !== null && send("connections", more)}>
                +
              </button>
            </div>
          </SettingRow>
        )}
      </>
    );
  } else if (tab === "game") {
    const copyText = installed ? `${game.name} ${installed.version} (build ${installed.buildId}, ${channel})` : "";
    const copy = () => {
      const clipboard = navigator.clipboard;
      const write = clipboard ? clipboard.writeText(copyText) : Promise.reject(new Error("no clipboard"));
      write.then(
        () => props.toast("ok", "Copied to clipboard"),
        () => props.toast("err", "Couldn’t copy", copyText),
      );
    };
    const switchTo = (choice: string) => {
      api.setChannel(game.id, choice === "live" ? null : choice).then(
        () =>
          choice === "live"
            ? props.toast("ok", "Back on the normal game", "Only what changed is downloaded.")
            : props.toast("ok", `Switched to the ${channelLabel(choice)} build`, "Only what changed is downloaded."),
        (e) => props.toast("err", "Couldn’t switch", errorText(e)),
      );
    };
    body = (
      <>
        <h2>{game.name}</h2>
        <SettingRow
          title="Install location"
          hint={
            <>
              {game.installDir ? <code>{game.installDir}</code> : "Not chosen yet"}
              <br />
              {installed ? `Uses ${formatSize(installed.installedBytes ?? 0)}` : "Not installed yet"}
            </>
          }
        >
          {installed ? (
            <button type="button" className="tv-btn" onClick={props.onMove}>
              Move…
            </button>
          ) : (
            <button
              type="button"
              className="tv-btn"
              disabled={busyJob}
              title={busyJob ? "Cancel the download first to pick another folder." : undefined}
              onClick={props.onChooseFolder}
            >
              Change…
            </button>
          )}
        </SettingRow>
        <SettingRow title="Verify & repair files" hint="Checks every file and re-downloads only what’s damaged.">
          <button type="button" className="tv-btn" disabled={!installed} onClick={props.onVerify}>
            Verify
          </button>
        </SettingRow>
        <SettingRow
          title="Version"
          hint={
            <>
              {installed ? <code>{`${installed.version} · build ${installed.buildId}`}</code> : "Not installed"}
              {channel !== "live" && (
                <>
                  <br />
                  {`Test channel: ${channel}`}
                </>
              )}
            </>
          }
        >
          <button
            type="button"
            className="tv-btn"
            disabled={!installed}
            title="Copy version and build"
            aria-label="Copy version and build"
            onClick={copy}
          >
            <Icon name="copy" size={16} />
            Copy
          </button>
        </SettingRow>
        <SettingRow title="Uninstall game" hint="Your account, friends and apartment are saved online." last={!advanced}>
          <button type="button" className="tv-btn danger" disabled={!installed} onClick={props.onUninstall}>
            Uninstall…
          </button>
        </SettingRow>
        <AdvancedToggle on={advanced} onToggle={() => setAdvanced(!advanced)} />
        {advanced && (
          <>
            <SettingRow title="Build" hint="Which build this install plays. Switching downloads only what changed." last>
              <Segmented
                options={channelChoices.map((c) => ({ value: c, label: channelLabel(c) }))}
                current={channel}
                onPick={switchTo}
              />
            </SettingRow>
            <p className="tv-settings-note">
              To pick a QA build, see its notes and switch, use the <b>QA</b> tab on the right edge of the home screen.
            </p>
          </>
        )}
      </>
    );
  } else {
    const update = props.launcherUpdate;
    const lineColour = update.kind === "error" ? "#FF7B6E" : update.kind === "available" ? "#7CC6FF" : "#9A90A6";
    let line: string;
    let button: ReactNode = null;
    const checkButton = (
      <button type="button" className="tv-btn" onClick={props.onCheckLauncher}>
        Check for updates
      </button>
    );
    switch (update.kind) {
      case "installing":
        line = `Downloading launcher update… ${Math.floor(update.percent)}%`;
        break;
      case "available":
        line = `Version ${update.version} is ready. Restart to finish.`;
        button = (
          <button type="button" className="tv-btn sky" onClick={props.onInstallLauncher}>
            Restart to update
          </button>
        );
        break;
      case "error":
        line = "Couldn’t check for updates. Try again in a moment.";
        button = checkButton;
        break;
      case "checking":
        line = "Checking…";
        break;
      case "upToDate":
        line = `You’re up to date · checked at ${formatTime(new Date(update.checkedAt))}`;
        button = checkButton;
        break;
      default:
        line = "Not checked yet";
        button = checkButton;
    }
    const links = props.links ?? {};
    body = (
      <>
        <h2>About</h2>
        <div className="tv-row">
          <div className="tv-row-text">
            <span className="tv-settings-version">
              Tarvo Launcher <b>{props.launcherVersion}</b>
            </span>
            <span style={{ color: lineColour }}>{line}</span>
          </div>
          {button}
        </div>
        <button type="button" className="tv-linkrow" onClick={props.onReport}>
          Report a problem
          <Icon name="chevronRight" size={16} />
        </button>
        <button type="button" className="tv-linkrow" onClick={() => void api.openLogsFolder().catch(() => {})}>
          Open logs folder
          <Icon name="chevronRight" size={16} />
        </button>
        {links.support && (
          <button type="button" className="tv-linkrow" onClick={() => openWebLink(links.support)}>
            Get help from support
            <Icon name="external" size={16} />
          </button>
        )}
        {links.licenses && (
          <button type="button" className="tv-linkrow" onClick={() => openWebLink(links.licenses)}>
            Open-source licences
            <Icon name="chevronRight" size={16} />
          </button>
        )}
      </>
    );
  }

  return (
    <section className="tv-settings" data-page="settings">
      <nav className="tv-settings-nav">
        <button type="button" className="tv-back" onClick={props.onBack}>
          <Icon name="chevronLeft" size={16} />
          Back
        </button>
        <h1>Settings</h1>
        <div role="tablist" aria-label="Settings" className="tv-settings-tabs">
          {tabs.map((t) => (
            <button
              type="button"
              key={t.id}
              role="tab"
              aria-selected={t.id === tab}
              className={`tv-tab${t.id === tab ? " on" : ""}`}
              onClick={() => props.onTab(t.id)}
            >
              <i />
              {t.label}
              {t.id === "about" && props.launcherUpdate.kind === "available" && <span className="tv-tab-dot" />}
            </button>
          ))}
        </div>
      </nav>
      <div className="tv-settings-body" role="tabpanel">
        <div className="tv-settings-content">{body}</div>
      </div>
    </section>
  );
}
