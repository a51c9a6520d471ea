// The records the main window reads from the back-end. The game's view is typed exactly as the
// launcher writes it; the others as loose as the pages need them.

// A game's view is the launcher's own record, generated from it: see rail/gameView.ts.
export type { ContentView, GameState, GameStateKind, GameView, ProgressSnapshot as ProgressView } from "../rail/gameView";

export interface Settings {
  setupDone: boolean;
  closeToTray: boolean;
  [key: string]: unknown;
}

import type { GameView } from "../rail/gameView";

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
