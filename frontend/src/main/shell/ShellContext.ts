import { createContext, useContext } from "react";
import type { LauncherUpdateInfo } from "../types";
import type { DialogSpec } from "./InfoDialog";
import type { ReportStart } from "../report/reportModel";
import type { ToastAction, ToastOptions } from "./toasts";
import type { ToastTone } from "./tones";

export type Page = "home" | "updates" | "settings";

// What the shell offers the pages it hosts.
export interface ShellServices {
  showToast: (tone: ToastTone, title: string, body?: string, action?: ToastAction, options?: ToastOptions) => void;
  // A failure handler: an "err" toast with this title and the error's text.
  errorToast: (title: string) => (error: unknown) => void;
  openDialog: (spec: DialogSpec) => void;
  closeDialog: () => void;
  setPage: (page: Page) => void;
  settingsTab: string;
  setSettingsTab: (tab: string) => void;
  // The home page's More options menu; the shell's click-catcher and Escape close it.
  menuOpen: boolean;
  setMenuOpen: (open: boolean) => void;
  setWizardAgain: (on: boolean) => void;
  setFolderOnly: (on: boolean) => void;
  openReports: () => void;
  openReport: (start: ReportStart) => void;
  chooseFolder: () => void;
  patchSettings: (patch: Record<string, unknown>) => Promise<void>;
  retryNow: () => void;
  checkLauncher: () => Promise<LauncherUpdateInfo | null>;
  installLauncher: () => Promise<void>;
}

export const ShellContext = createContext<ShellServices | null>(null);

// The shell's services, for a page rendered inside App.
export function useShell(): ShellServices {
  const services = useContext(ShellContext);
  if (!services) throw new Error("useShell outside the shell");
  return services;
}
