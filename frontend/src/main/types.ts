// The records the main window reads from the back-end, as loose as the pages need them: the
// back-end owns their full shape.

export interface ProgressView {
  phase?: string;
  percent?: number;
  doneBytes?: number;
  totalBytes?: number;
  bytesPerSecond?: number;
  etaSeconds?: number | null;
}

export interface GameState {
  kind: string;
  job?: string;
  progress?: ProgressView | null;
  message?: string;
  code?: string;
  [key: string]: unknown;
}

export interface ContentView {
  keyArt?: string | null;
  setupArt?: string | null;
  logo?: string | null;
  keyArtFocus?: string | null;
  accent?: string | null;
  studio?: string | null;
  hideStudio?: boolean | null;
  [key: string]: unknown;
}

export interface GameView {
  id: string;
  name: string;
  channel?: string;
  pinnedBuild?: string | null;
  qaNewer?: { buildId: string; version: string; title: string; releasedAt: string } | null;
  installDir?: string | null;
  installed?: { buildId: string; version: string; installedBytes?: number } | null;
  latest?: { buildId: string; version: string; title?: string; installBytes?: number } | null;
  state: GameState;
  links?: Record<string, string> | null;
  content?: ContentView | null;
  [key: string]: unknown;
}

export interface Settings {
  setupDone: boolean;
  closeToTray: boolean;
  [key: string]: unknown;
}

export interface BootstrapView {
  launcherVersion: string;
  games: GameView[];
  settings: Settings;
  platform: string;
  reportUpload: boolean;
  [key: string]: unknown;
}

export interface LauncherUpdateInfo {
  version: string;
  notes?: string | null;
}

export interface Message {
  from: string;
  name?: string;
  text: string;
  at?: string;
}

export interface Ticket {
  id: string;
  categoryLabel?: string;
  description?: string;
  createdAt?: string;
  status: string;
  fixedIn?: string;
  messages?: Message[];
  unread?: boolean;
  [key: string]: unknown;
}
