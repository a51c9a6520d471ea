// The browser tests' way into the shell: the fake back-end's handle receives the shell's
// services, so a test can open dialogs and toasts before the pages that raise them exist. Only a
// test build (`vite build --mode test`), vitest and the development server keep the body; the
// product build (mode "production") drops it, so the launcher's page has no such entry point.
// Called by App on every change of its services (UI thread).
import { useEffect } from "react";
import type { ShellServices } from "../shell/ShellContext";

interface FakeHandle {
  attachShell?: (services: ShellServices) => void;
}

export function useTestHook(services: ShellServices): void {
  useEffect(() => {
    if (import.meta.env.MODE === "production") return;
    const fake = (window as { __TARVO_FAKE__?: FakeHandle }).__TARVO_FAKE__;
    if (fake && typeof fake.attachShell === "function") fake.attachShell(services);
  }, [services]);
}
