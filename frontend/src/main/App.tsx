import { useEffect, useState } from "react";
import { api } from "./api";
import { errorText } from "./errorText";
import appIcon from "../assets/app-icon.png";

// Stands in for the main window's shell until its screens exist: the mark, the wordmark and
// the launcher's version from the start-up record.
export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    api
      .bootstrap()
      .then((view) => {
        const record = view as { launcherVersion?: string } | null;
        if (live) setVersion(record?.launcherVersion ?? "");
      })
      .catch((error) => {
        if (live) setFailure(errorText(error));
      });
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="tv-placeholder">
      <img src={appIcon} alt="" />
      <div className="tv-wordmark">Tarvo Launcher</div>
      <div className="tv-version" data-testid="launcher-version">
        {failure ?? (version === null ? "…" : `Version ${version}`)}
      </div>
    </main>
  );
}
