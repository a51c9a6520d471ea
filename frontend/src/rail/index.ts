// The shared chunk of both pages.
import "@fontsource/baloo-2/latin-700.css";

export { invoke, listen, startDragging } from "./ipc";
export type { TarvoIpc } from "./ipc";
export * from "./format";
export * from "./labels";
export { jobSummary } from "./jobSummary";
export type { JobSummary, JobStateLike } from "./jobSummary";
export type * from "./gameView";
export { withProgress } from "./gameProgress";
export type { GameProgress } from "./gameProgress";
