import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "../rail";
import "./main.css";
import { App } from "./App";
import { installSoundHooks } from "./sounds";

// Outside the root: the interface sounds and no web-view context menu anywhere.
installSoundHooks();
document.addEventListener("contextmenu", (e) => e.preventDefault());

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
