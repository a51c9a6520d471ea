// Generated from the launcher's game view (`tarvo-headless game-view` > src/rail/gameViewShape.jsonl)
// by `npm run game-view-types`; do not edit. A test fails when the two differ.

export interface NewerBuildView {
  buildId: string;
  version: string;
  title: string;
  releasedAt: string;
}

export interface InstalledBuildView {
  buildId: string;
  version: string;
  installedBytes: number;
}

export interface LatestBuildView {
  buildId: string;
  version: string;
  title: string;
  releasedAt: string;
  required: boolean;
  installBytes: number;
  downloadBytes: number;
}

export type JobKind = "install" | "update" | "repair" | "move";

export type ProgressPhase = "preparing" | "verifying" | "downloading" | "applying" | "finalizing" | "done" | "carrying";

export interface ProgressSnapshot {
  job: JobKind;
  phase: ProgressPhase;
  percent: number;
  doneBytes: number;
  totalBytes: number;
  downloadDone: number;
  downloadTotal: number;
  localDone: number;
  localTotal: number;
  checkDone: number;
  checkTotal: number;
  filesDone: number;
  filesTotal: number;
  bytesPerSecond: number;
  etaSeconds: number | null;
}

export interface CheckingState {
  kind: "checking";
}

export interface NotInstalledState {
  kind: "notInstalled";
  latestVersion: string;
  installBytes: number;
  downloadBytes: number;
}

export interface UpdateAvailableState {
  kind: "updateAvailable";
  installedVersion: string;
  latestVersion: string;
  downloadBytes: number;
  required: boolean;
}

export interface ReadyState {
  kind: "ready";
  installedVersion: string;
}

export interface WorkingState {
  kind: "working";
  job: JobKind;
  progress: ProgressSnapshot | null;
}

export interface PausedState {
  kind: "paused";
  job: JobKind;
  progress: ProgressSnapshot | null;
}

export interface PlayingState {
  kind: "playing";
  startedAt: string;
}

export interface MaintenanceState {
  kind: "maintenance";
  message: string;
  endsAt: string | null;
  installedVersion: string | null;
}

export interface OfflineState {
  kind: "offline";
  installedVersion: string | null;
}

export interface ErrorState {
  kind: "error";
  message: string;
  code: string;
  retryable: boolean;
  job: JobKind | null;
}

export type GameState = CheckingState | NotInstalledState | UpdateAvailableState | ReadyState | WorkingState | PausedState | PlayingState | MaintenanceState | OfflineState | ErrorState;

export type GameStateKind = GameState["kind"];

export interface Maintenance {
  message: string;
  endsAt: string | null;
}

export interface Notice {
  level: string;
  message: string;
  url: string | null;
}

export interface ContentView {
  studio: string;
  hideStudio: boolean;
  hideTagline: boolean;
  keyArt: string | null;
  keyArtFocus: string | null;
  logo: string | null;
  railIcon: string | null;
  setupArt: string | null;
  welcomeTitle: string;
  welcomeBody: string;
  accent: string | null;
}

export interface GameView {
  id: string;
  name: string;
  tagline: string;
  channel: string;
  pinnedBuild: string | null;
  qaNewer: NewerBuildView | null;
  installDir: string | null;
  installed: InstalledBuildView | null;
  latest: LatestBuildView | null;
  state: GameState;
  maintenance: Maintenance | null;
  notice: Notice | null;
  links: Record<string, string>;
  content: ContentView;
  extraGames: number;
  moveNote: string | null;
}
