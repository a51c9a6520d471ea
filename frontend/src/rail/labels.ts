// Words for the progress phases and job kinds, shared by the main window and the pet.

export const phaseLabels: Record<string, string> = {
  preparing: "Preparing",
  downloading: "Downloading",
  applying: "Applying update",
  verifying: "Verifying files",
  finalizing: "Finalizing",
  done: "Finalizing",
};

// The progress card's heading.
export const jobLabels: Record<string, string> = {
  install: "Installing",
  update: "Updating",
  repair: "Repairing files",
  move: "Moving",
};

// The short word of the title bar's pill and the pet.
export const jobWords: Record<string, string> = {
  install: "Installing",
  update: "Updating",
  repair: "Repairing",
  move: "Moving",
};
