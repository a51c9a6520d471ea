import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { jobSummary } from "../rail";
import { GameActions } from "./actions/gameActions";
import { api } from "./api";
import { errorText } from "./errorText";
import { applyAccent } from "./accent";
import { BootController } from "./shell/bootController";
import { EventHub } from "./shell/eventHub";
import { BootSplash } from "./shell/BootSplash";
import { InfoDialog, type DialogSpec } from "./shell/InfoDialog";
import { ToastStack } from "./shell/ToastStack";
import { TitleBar } from "./shell/TitleBar";
import { useToasts } from "./shell/toasts";
import { ticketToast } from "./shell/ticketToast";
import { offlineRetryMs, ticketPollMs, useClock, useFocusRefresh } from "./shell/timers";
import { HomePage } from "./home/HomePage";
import { BuildToolsPanel } from "./qa/BuildToolsPanel";
import type { NewsItem } from "./home/NewsCarousel";
import { openWebLink } from "./openWebLink";
import { ReportDialog } from "./report/ReportDialog";
import { sendToast, type ReportStart } from "./report/reportModel";
import { useReportSend } from "./report/useReportSend";
import { updateOfferTag } from "./qa/qaModel";
import { SetupWizard, type WizardMode } from "./setup/SetupWizard";
import { SettingsPage } from "./settings/SettingsPage";
import { PatchNotesPage, type HistoryEntry } from "./notes/PatchNotesPage";
import { moveFlow, uninstallFlow, verifyFlow } from "./actions/folderFlows";
import { useGameEvents } from "./actions/useGameEvents";
import { extraWindowFlow } from "./actions/extraWindow";
import { ShellContext, type Page, type ShellServices } from "./shell/ShellContext";
import { ConfettiBurst } from "./effects/ConfettiBurst";
import { useConfettiCounter } from "./effects/useConfettiCounter";
import { useTestHook } from "./testing/testHook";
import type { GameView, Settings, Ticket } from "./types";

const smallLayout = () => window.innerHeight < 700;

// The main window's root: boots through the BootController, keeps the page's state and timers,
// decides what fills the window and draws the title bar, the dialog and the toasts every page
// shares. Mounted once by main.tsx.
export function App() {
  const { toasts, showToast, dismiss, dismissTagged } = useToasts();
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  // Every back-end event reaches the page's features through this one hub.
  const [events] = useState(() => new EventHub());
  // The update toast names no version: one per version is the controller's rule.
  const [controller] = useState(
    () =>
      new BootController(events, () => {
        toastRef.current("info", "Launcher update ready", "Restart to finish updating. Takes a few seconds.", {
          label: "Restart",
          run: () => void controller.installLauncher(),
        });
      }),
  );
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const { boot, info, games, settings, launcherUpdate } = state;

  useEffect(() => {
    events.start();
    controller.start();
    return () => {
      controller.stop();
      events.stop();
    };
  }, [events, controller]);

  const [page, setPage] = useState<Page>("home");
  const [settingsTab, setSettingsTab] = useState("general");
  const [wizardAgain, setWizardAgain] = useState(false);
  const [folderOnly, setFolderOnly] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [dialog, setDialog] = useState<DialogSpec | null>(null);
  const [news, setNews] = useState<NewsItem[]>([]);
  const [launching, setLaunching] = useState(false);
  const [history, setHistory] = useState<HistoryEntry[] | null>(null);
  const [historyError, setHistoryError] = useState<string | null>(null);
  const [retryAt, setRetryAt] = useState<number | null>(null);
  const [small, setSmall] = useState(smallLayout);
  const [reportStart, setReportStart] = useState<ReportStart | null>(null);
  const [tickets, setTickets] = useState<Ticket[]>([]);
  const now = useClock();
  // A report's outcome that came while its dialog was closed is told in a toast.
  const reportOpen = useRef(false);
  reportOpen.current = reportStart !== null;
  const reportSender = useReportSend({
    onTickets: setTickets,
    dialogOpen: () => reportOpen.current,
    told: (send) => {
      if (send.at === "sending") return;
      const t = sendToast(send);
      toastRef.current(t.tone, t.title, t.body, { label: "Show", run: () => setReportStart({ at: "send" }) });
    },
  });

  // The selected game: the first of the start-up record's games.
  const gameId = info?.games?.[0]?.id ?? "";
  const game: GameView | null = gameId ? games[gameId] ?? null : null;
  const gameRef = useRef(game);
  gameRef.current = game;
  const kind = game?.state?.kind ?? "";
  const confetti = useConfettiCounter(events, gameId);
  // A toast that offered the update goes once the game no longer waits for it (Update pressed).
  useEffect(() => {
    if (kind !== "updateAvailable") dismissTagged(updateOfferTag);
  }, [kind, dismissTagged]);

  const refreshSelected = useCallback(() => {
    const g = gameRef.current;
    if (g) api.refreshGame(g.id).catch(() => {});
  }, []);

  const refreshTick = useFocusRefresh(
    useCallback(() => {
      const g = gameRef.current;
      if (g && g.state?.kind !== "working" && g.state?.kind !== "playing") api.refreshGame(g.id).catch(() => {});
    }, []),
  );

  // Services for the hosted pages.
  const errorToast = useCallback(
    (title: string) => (error: unknown) => showToast("err", title, errorText(error)),
    [showToast],
  );
  const openDialog = useCallback((spec: DialogSpec) => setDialog(spec), []);
  const closeDialog = useCallback(() => setDialog(null), []);
  const openReport = useCallback((start: ReportStart) => setReportStart(start), []);
  const ticketsRef = useRef(tickets);
  ticketsRef.current = tickets;
  const openReports = useCallback(() => {
    setMenuOpen(false);
    setReportStart(ticketsRef.current.length > 0 ? { at: "list" } : { at: "form" });
  }, []);
  const chooseFolder = useCallback(() => {
    setMenuOpen(false);
    setFolderOnly(true);
  }, []);
  const patchSettings = useCallback(
    (patch: Record<string, unknown>) =>
      api.updateSettings(patch).then(
        (answer) => controller.setSettings(answer as Settings),
        errorToast("Couldn’t save that setting"),
      ),
    [controller, errorToast],
  );
  const retryNow = useCallback(() => {
    setRetryAt(Date.now() + offlineRetryMs);
    refreshSelected();
  }, [refreshSelected]);
  const services = useMemo<ShellServices>(
    () => ({
      showToast,
      errorToast,
      openDialog,
      closeDialog,
      setPage,
      settingsTab,
      setSettingsTab,
      menuOpen,
      setMenuOpen,
      setWizardAgain,
      setFolderOnly,
      openReports,
      openReport,
      chooseFolder,
      patchSettings,
      retryNow,
      checkLauncher: controller.checkLauncher,
      installLauncher: controller.installLauncher,
    }),
    [showToast, errorToast, openDialog, closeDialog, settingsTab, menuOpen, openReports, openReport, chooseFolder, patchSettings, retryNow, controller],
  );

  // The main road's flows, made once; they read the current game and services through refs.
  const servicesRef = useRef(services);
  servicesRef.current = services;
  const [actions] = useState(
    () =>
      new GameActions({
        game: () => gameRef.current,
        showToast: (...args) => servicesRef.current.showToast(...args),
        errorToast: (title) => (error) => servicesRef.current.errorToast(title)(error),
        openDialog: (spec) => servicesRef.current.openDialog(spec),
        setLaunching,
        openWizardAgain: () => {
          setMenuOpen(false);
          setWizardAgain(true);
        },
      }),
  );
  useEffect(() => events.on("play-outcome", (outcome) => actions.handlePlayOutcome(outcome)), [events, actions]);

  // The answers to finished jobs, closed games and new errors.
  useGameEvents(events, games, {
    ...services,
    playGame: () => void actions.playGame(),
    retry: () => actions.runMainAction("retry"),
  });

  useTestHook(services);

  // The game's accent colour restyles the page.
  const accent = game?.content?.accent ?? null;
  useEffect(() => {
    applyAccent(document.documentElement, accent);
  }, [accent]);

  // News and history follow the game, its latest build, its channel and every refresh.
  const latestBuild = game?.latest?.buildId ?? null;
  const channel = game?.channel ?? null;
  const historyRef = useRef(history);
  historyRef.current = history;
  useEffect(() => {
    if (!gameId) return;
    let live = true;
    api.getNews(gameId).then(
      (answer) => live && Array.isArray(answer) && setNews(answer as NewsItem[]),
      () => {},
    );
    api.getHistory(gameId).then(
      (answer) => {
        if (!live) return;
        const entries = (answer as { entries?: HistoryEntry[] } | null)?.entries;
        setHistory(Array.isArray(entries) ? entries : []);
        setHistoryError(null);
      },
      (error) => {
        if (!live) return;
        const held = historyRef.current;
        if (held && held.length > 0) return;
        setHistory([]);
        setHistoryError(errorText(error));
      },
    );
    return () => {
      live = false;
    };
  }, [gameId, latestBuild, channel, refreshTick]);

  // Offline retries: every 12 s on the clock's ticks while the game is offline.
  useEffect(() => {
    setRetryAt(kind === "offline" ? Date.now() + offlineRetryMs : null);
  }, [kind]);
  useEffect(() => {
    if (retryAt === null || now < retryAt || !gameRef.current) return;
    setRetryAt(now + offlineRetryMs);
    refreshSelected();
    // Only the clock decides; retryAt is read, not followed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [now]);

  // Tickets, when reports are uploaded: the kept list, then a refresh now and every 30 minutes.
  const upload = info?.reportUpload === true;
  useEffect(() => {
    if (!upload) return;
    let live = true;
    let refreshed = false;
    api.reportTickets().then(
      (list) => {
        if (live && !refreshed && Array.isArray(list)) setTickets(list as Ticket[]);
      },
      () => {},
    );
    const poll = () =>
      api.refreshTickets(false).then(
        (answer) => {
          const { tickets: list, changed } = (answer ?? {}) as { tickets?: Ticket[]; changed?: string[] };
          if (!live || !Array.isArray(list)) return;
          refreshed = true;
          setTickets(list);
          for (const id of Array.isArray(changed) ? changed : []) {
            const ticket = list.find((t) => t.id === id);
            if (!ticket) continue;
            const { title, text } = ticketToast(ticket);
            toastRef.current("info", title, text, { label: "Open", run: () => setReportStart({ at: "ticket", id }) });
          }
        },
        () => {},
      );
    poll();
    const timer = setInterval(poll, ticketPollMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [upload]);

  // A dialog that follows the game shows it as it is now, and closes once it has nothing to ask.
  const shownDialog = dialog?.follow ? dialog.follow(game) : dialog;
  useEffect(() => {
    if (dialog && !shownDialog) setDialog(null);
  }, [dialog, shownDialog]);

  // Escape closes the dialog and the menu; the layout follows the window's height.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setDialog(null);
      setMenuOpen(false);
    };
    const onResize = () => setSmall(smallLayout());
    window.addEventListener("keydown", onKey);
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("resize", onResize);
    };
  }, []);

  // What fills the window.
  const appUp = boot.stage === "ready" && !!info && !!settings && !!game;
  const wizardShown = appUp && (!settings!.setupDone || wizardAgain || folderOnly);
  const wizardMode: WizardMode = folderOnly && settings?.setupDone ? "folderOnly" : settings?.setupDone ? "again" : "firstRun";
  const showPage = (p: Page) => {
    setWizardAgain(false);
    setFolderOnly(false);
    setPage(p);
  };

  // The wizard's final actions, each ending in the page the player goes on to.
  const installFromWizard = async (folder: string, shortcut: boolean, startWithWindows: boolean) => {
    const g = game!;
    controller.mergeGame((await api.chooseInstallDir(g.id, folder, true)) as GameView);
    if (wizardMode === "firstRun") {
      controller.setSettings((await api.completeSetup(startWithWindows)) as Settings);
    } else if (startWithWindows !== (settings!.startWithWindows === true)) {
      await patchSettings({ startWithWindows });
    }
    if (shortcut) api.createDesktopShortcut().catch(errorToast("Couldn’t create the desktop shortcut"));
    showPage("home");
  };
  const chooseFromWizard = async (folder: string) => {
    const g = game!;
    controller.mergeGame((await api.chooseInstallDir(g.id, folder, false)) as GameView);
    setFolderOnly(false);
    showToast("ok", "Install folder set", `${g.name} will be installed in ${folder}.`);
  };

  let content;
  if (!appUp) {
    content = <BootSplash boot={boot} game={game} onRetry={controller.retry} onContinue={controller.continueOffline} />;
  } else if (wizardShown) {
    content = (
      <SetupWizard
        key={wizardMode}
        mode={wizardMode}
        game={game!}
        links={game!.links}
        startWithWindows={settings!.startWithWindows === true}
        onInstall={installFromWizard}
        onChoose={wizardMode === "folderOnly" ? chooseFromWizard : undefined}
        onCancel={wizardMode === "firstRun" ? undefined : () => showPage(page)}
      />
    );
  } else {
    content = (
      <main className={`tv-main${small ? " small" : ""}`}>
        {page === "home" && (
          <HomePage
            game={game!}
            news={news}
            latestNote={history?.[0] ?? null}
            launching={launching}
            now={now}
            compact={small}
            retrySeconds={retryAt === null ? null : Math.min(offlineRetryMs / 1000, Math.max(0, Math.ceil((retryAt - now) / 1000)))}
            launcherUpdateReady={launcherUpdate.kind === "available"}
            reportDot={tickets.some((t) => t.unread === true)}
            menuOpen={menuOpen}
            toggle={() => setMenuOpen((open) => !open)}
            onAction={actions.runMainAction}
            onPause={() => void api.pauseJob(gameId).catch(errorToast("Couldn’t pause"))}
            onResume={() => void api.resumeJob(gameId).catch(errorToast("Couldn’t resume"))}
            onCancel={actions.confirmCancel}
            onPatchNotes={() => showPage("updates")}
            onRetryNow={retryNow}
            onOpenLink={openWebLink}
            onPlayAnother={() => void extraWindowFlow({ showToast, handlePlayOutcome: actions.handlePlayOutcome }, gameRef.current)}
            onSettings={() => showPage("settings")}
            onVerify={() => verifyFlow(services, gameRef.current)}
            onFolder={() => void api.openInstallFolder(gameId).catch(errorToast("Couldn’t open the folder"))}
            onMove={() => moveFlow(services, gameRef.current)}
            onUninstall={() => uninstallFlow(services, gameRef.current)}
            onChooseFolder={chooseFolder}
            onReport={openReports}
          />
        )}
        {page === "home" && (
          <BuildToolsPanel game={game!} launcherVersion={info!.launcherVersion} showToast={showToast} openWebLink={openWebLink} />
        )}
        {page === "updates" && (
          <PatchNotesPage game={game!} entries={history} error={historyError} onBack={() => showPage("home")} />
        )}
        {page === "settings" && (
          <SettingsPage
            tab={settingsTab}
            onTab={setSettingsTab}
            onBack={() => showPage("home")}
            game={game!}
            settings={settings!}
            launcherVersion={info!.launcherVersion}
            launcherUpdate={launcherUpdate}
            links={game!.links}
            patch={patchSettings}
            onMove={() => moveFlow(services, gameRef.current)}
            onChooseFolder={chooseFolder}
            onVerify={() => verifyFlow(services, gameRef.current)}
            onUninstall={() => uninstallFlow(services, gameRef.current)}
            onCheckLauncher={() => void controller.checkLauncher()}
            onInstallLauncher={() => void controller.installLauncher()}
            onReport={openReports}
            toast={showToast}
          />
        )}
      </main>
    );
  }

  return (
    <ShellContext.Provider value={services}>
      <div className="tv-app">
        <TitleBar
          controls={appUp && !wizardShown}
          job={jobSummary(game)}
          settingsOpen={page === "settings"}
          updateReady={launcherUpdate.kind === "available"}
          closeToTray={settings ? settings.closeToTray === true : null}
          report={reportSender.send?.at === "sending" ? (upload ? "Sending report…" : "Making report…") : null}
          onJob={() => setPage("home")}
          onReport={() => setReportStart({ at: "send" })}
          onSettings={() => {
            setPage((p) => (p === "settings" ? "home" : "settings"));
            setMenuOpen(false);
          }}
          onMinimise={() => void api.winMinimize().catch(() => {})}
          onClose={() => void api.winClose().catch(() => {})}
        />
        {content}
        {menuOpen && <div className="tv-scrim-click" onClick={() => setMenuOpen(false)} />}
        {shownDialog && <InfoDialog spec={shownDialog} now={now} onClose={closeDialog} />}
        {reportStart && game && (
          <ReportDialog
            gameId={game.id}
            start={reportStart}
            upload={upload}
            discord={game.links?.discord ?? ""}
            tickets={tickets}
            onTickets={setTickets}
            onClose={() => setReportStart(null)}
            sender={reportSender}
          />
        )}
        <ConfettiBurst burst={confetti} />
        <ToastStack toasts={toasts} onDismiss={dismiss} />
      </div>
    </ShellContext.Provider>
  );
}
